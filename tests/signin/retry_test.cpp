// The title screen's automatic restarts and their FailSafe limit.
#include <gtest/gtest.h>

#include "title_fixture.h"

namespace pd::testing {

using session::Library;

namespace {

using TitleRetryTest = TitleFixture;

std::vector<FakeWebTransport::Posted> SignInPosts(Harness& h) {
  return h.web().PostedTo("/rodorEZ_login_nowgg.php");
}

TEST_F(TitleRetryTest, FailSafeFiftyRestartsOnceMoreThenReloadsTitle) {
  library().FailSafe = 50;
  FillSignIn("a@b.c", "pw");
  h().web().Queue(FakeReply::ConnectionError());
  ASSERT_TRUE(h().Click("LoginButton"));
  h().RunFrames(3);  // frame wait, post, connection error
  EXPECT_EQ(library().FailSafe, 51);
  EXPECT_TRUE(LoadingShown());  // the indicator stays while restarting
  h().RunFor(0.3);              // the first wait, the restarted exchange's frame wait, its post
  EXPECT_EQ(SignInPosts(h()).size(), 2u);

  Library* lib = Library::libraryInstance;
  int loads = engine().scene_loads();
  h().web().Queue(FakeReply::ConnectionError());
  h().RunFrames(2);
  EXPECT_EQ(engine().scene_loads(), loads + 1);
  EXPECT_EQ(engine().active_scene(), "Titlescreen");
  EXPECT_EQ(Library::libraryInstance, lib);
  EXPECT_EQ(library().FailSafe, 51);
  h().RunFrames(5);
  EXPECT_EQ(SignInPosts(h()).size(), 2u);  // nothing restarted
  // The reloaded title screen is not a blank form: the typed address is back
  // (never the password), and the failure panel says why.
  EXPECT_EQ(h().Get("LoginField_email").input->text, "a@b.c");
  EXPECT_EQ(h().Get("LoginField_password").input->text, "");
  EXPECT_TRUE(Shown("Canvas_failed_to_connect"));
  EXPECT_EQ(h().TextOf("failecConnectResponseText"), signin::Titlescreen::kUnreachableText);
}

// The registration past the limit: one restart more, then the reloaded title
// screen, which says why and restarts nothing.
TEST_F(TitleRetryTest, FailSafeFiftyRegistrationPostsOnceMoreThenReloadsTitle) {
  library().FailSafe = 50;
  ASSERT_TRUE(h().Click("RegisterButton"));
  h().Type("RegisterField_username", "Ann");
  h().Type("RegisterField_password", "pw");
  h().Type("RegisterField_email", "a@b.c");
  auto posts = [&] { return h().web().PostedTo("/rodorEZ_register.php").size(); };
  h().web().Queue(FakeReply::ConnectionError());
  ASSERT_TRUE(h().Click("Button_submitRegister"));
  h().RunFrames(2);  // the post, its connection error
  EXPECT_EQ(library().FailSafe, 51);
  h().RunFor(0.3);  // the first wait, then the restarted exchange's post
  EXPECT_EQ(posts(), 2u);

  int loads = engine().scene_loads();
  h().web().Queue(FakeReply::ConnectionError());
  h().RunFrames(2);
  EXPECT_EQ(engine().scene_loads(), loads + 1);
  EXPECT_EQ(engine().active_scene(), "Titlescreen");
  EXPECT_EQ(library().FailSafe, 51);
  h().RunFor(5);
  EXPECT_EQ(posts(), 2u);  // nothing restarted after the reload
  EXPECT_TRUE(Shown("Canvas_failed_to_connect"));
  EXPECT_EQ(h().TextOf("failecConnectResponseText"), signin::Titlescreen::kUnreachableText);
}

TEST_F(TitleRetryTest, Http500EmptyBodyRetriedAndWithBodyParsed) {
  FillSignIn("a@b.c", "pw");
  h().web().Queue(FakeReply::Body("", 500));
  h().web().Queue(FakeReply::Body(
      SignInReply().Set("response:", "Username or Password Incorrect").Body(), 500));
  ASSERT_TRUE(h().Click("LoginButton"));
  h().RunFrames(3);
  EXPECT_EQ(library().FailSafe, 1);
  EXPECT_FALSE(Shown("Popup_Close"));
  h().RunFor(0.35);
  EXPECT_EQ(SignInPosts(h()).size(), 2u);
  EXPECT_EQ(PopupText(), "Email or Password Incorrect");
  EXPECT_EQ(library().FailSafe, 1);
}

// A server that is down: the restarts keep the count and order, but wait 0.25 s,
// then twice as long each time; the loading panel says it is retrying, and the
// connection-failure panel takes over once no answer has come for 10 s.
TEST_F(TitleRetryTest, RestartsBackOffAndGiveUpWithTheFailurePanel) {
  FillSignIn("a@b.c", "pw");
  h().web().SetFallback(FakeReply::ConnectionError());
  ASSERT_TRUE(h().Click("LoginButton"));
  const double start = engine().clock().time();
  // When each post went out, seconds after the press.
  std::vector<double> at;
  while (engine().clock().time() - start < 12) {
    size_t before = SignInPosts(h()).size();
    h().RunFrame(1.0 / 60.0);
    if (SignInPosts(h()).size() > before) at.push_back(engine().clock().time() - start);
    if (at.size() == 2) {
      EXPECT_TRUE(LoadingShown());
      EXPECT_EQ(h().TextOf("loading_text"), "Can't reach the server \u2014 retrying");
    }
  }
  // Six posts, the waits between them 0.25, 0.5, 1, 2 and 4 s (each plus the
  // few frames an exchange takes); the next would have come after 10 s.
  const double waits[] = {0.25, 0.5, 1, 2, 4};
  ASSERT_EQ(at.size(), std::size(waits) + 1);
  for (size_t i = 0; i < std::size(waits); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(at[i + 1] - at[i], waits[i] + 0.05, 0.05);
  }
  EXPECT_EQ(library().FailSafe, 6);
  EXPECT_FALSE(LoadingShown());
  EXPECT_TRUE(Shown("Canvas_failed_to_connect"));
  EXPECT_EQ(h().TextOf("failecConnectResponseText"), signin::Titlescreen::kUnreachableText);
  EXPECT_TRUE(h().Get("Button_tryAgain").active_self());
  EXPECT_EQ(title()->live_task_count(), 0u);  // nothing restarts behind the panel
}

// A server that takes the connection and never answers: the panel comes all the
// same, and the request it was waiting on is aborted.
TEST_F(TitleRetryTest, ASilentServerEndsInTheFailurePanelWithinTheBudget) {
  FillSignIn("a@b.c", "pw");
  ASSERT_TRUE(h().Click("LoginButton"));  // no reply is ever queued
  h().RunFor(9.5);
  EXPECT_TRUE(LoadingShown());
  EXPECT_FALSE(Shown("Canvas_failed_to_connect"));
  h().RunFor(0.6);
  EXPECT_FALSE(LoadingShown());
  EXPECT_TRUE(Shown("Canvas_failed_to_connect"));
  EXPECT_EQ(h().web().cancelled().size(), 1u);
  EXPECT_EQ(h().web().in_flight(), 0u);
}

TEST_F(TitleRetryTest, AnUntrustedCertificateSaysSoAtOnceAndIsNotRetried) {
  FillSignIn("a@b.c", "pw");
  h().web().Queue(FakeReply::Untrusted());
  ASSERT_TRUE(h().Click("LoginButton"));
  h().RunFor(1.0);
  EXPECT_EQ(SignInPosts(h()).size(), 1u);
  EXPECT_EQ(library().FailSafe, 0);
  EXPECT_FALSE(LoadingShown());
  EXPECT_TRUE(Shown("Canvas_failed_to_connect"));
  EXPECT_EQ(h().TextOf("failecConnectResponseText"), signin::Titlescreen::kUntrustedText);
}

// "Try again" starts the same exchange again; "Close" leaves the form as typed.
TEST_F(TitleRetryTest, TryAgainStartsTheExchangeThatFailedAndCloseLeavesTheForm) {
  struct Case {
    const char* name;
    bool registration;
  } const cases[] = {{"sign-in", false}, {"registration", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    const std::string path = c.registration ? "/rodorEZ_register.php" : "/rodorEZ_login_nowgg.php";
    if (c.registration) {
      ASSERT_TRUE(h().Click("RegisterButton"));
      h().Type("RegisterField_username", "Ann");
      h().Type("RegisterField_password", "long enough");
      h().Type("RegisterField_email", "ann@b.c");
      ASSERT_TRUE(h().Click("Button_submitRegister"));
    } else {
      FillSignIn("a@b.c", "pw");
      ASSERT_TRUE(h().Click("LoginButton"));
    }
    h().RunFor(10.1);  // silent: no reply queued
    ASSERT_TRUE(Shown("Canvas_failed_to_connect"));
    EXPECT_FALSE(Shown("Popup_Close"));  // the registration's "retrying" message went
    h().web().QueueFor(path, FakeReply::ConnectionError());
    ASSERT_TRUE(h().Click("Button_tryAgain"));
    EXPECT_FALSE(Shown("Canvas_failed_to_connect"));
    h().RunFrames(3);
    EXPECT_EQ(h().web().PostedTo(path).size(), 2u);
    // This attempt too ends in the panel; its way out leaves the form as it was.
    h().RunFor(10.1);
    ASSERT_TRUE(Shown("Canvas_failed_to_connect"));
    ASSERT_TRUE(h().Click("Button_closeFailedToConnect"));
    EXPECT_FALSE(Shown("Canvas_failed_to_connect"));
    EXPECT_EQ(h().Get(c.registration ? "RegisterField_email" : "LoginField_email").input->text,
              c.registration ? "ann@b.c" : "a@b.c");
  }
}

TEST_F(TitleRetryTest, UnknownNameIsCountedButRestartsNothing) {
  title()->retry("fetchChat");
  title()->retry2("LoginProcess", "x");  // the title screen lists no retry2 names
  h().RunFrames(3);
  EXPECT_EQ(library().FailSafe, 2);
  EXPECT_TRUE(h().web().posted().empty());
  EXPECT_EQ(title()->live_task_count(), 0u);
}

}  // namespace
}  // namespace pd::testing
