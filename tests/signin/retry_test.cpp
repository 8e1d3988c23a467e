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
  h().RunFrames(1);             // the restarted exchange's frame wait, then its post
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
  h().RunFrames(3);
  EXPECT_EQ(SignInPosts(h()).size(), 2u);
  EXPECT_EQ(PopupText(), "Email or Password Incorrect");
  EXPECT_EQ(library().FailSafe, 1);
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
