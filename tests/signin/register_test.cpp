// Registration: the button's checks, the form sent as typed, every reply row.
#include <gtest/gtest.h>

#include "title_fixture.h"

namespace pd::testing {
namespace {

// Adds the registration form to the title fixture. Fill opens the form if needed and types all
// four fields, so a test can call it repeatedly without a restart and each call replaces the
// earlier input.
class RegisterTest : public TitleFixture {
 protected:
  // The button is pressed only while the form is hidden, since a refused registration leaves it
  // open for the next Fill. A failed ASSERT leaves just this helper, not the test that called it.
  void OpenForm() {
    if (!engine().FindIncludingInactive("RegisterEmail")->active_self()) {
      ASSERT_TRUE(h().Click("RegisterButton"));
    }
  }
  void Fill(const std::string& username, const std::string& password, const std::string& email,
            const std::string& code) {
    OpenForm();
    h().Type("RegisterField_username", username);
    h().Type("RegisterField_password", password);
    h().Type("RegisterField_email", email);
    h().Type("RegisterField_code", code);
  }
  bool FormShown() { return engine().FindIncludingInactive("RegisterEmail")->active_self(); }
  // Returns only the posts to the registration address, so sign-in traffic cannot disturb the
  // counts.
  std::vector<FakeWebTransport::Posted> Posts() {
    return h().web().PostedTo("/rodorEZ_register.php");
  }
};

TEST_F(RegisterTest, FormTogglesAndStartsHidden) {
  EXPECT_FALSE(FormShown());
  ASSERT_TRUE(h().Click("RegisterButton"));
  EXPECT_TRUE(FormShown());
  // The back end's minimum is said before the player meets its refusal.
  EXPECT_EQ(h().TextOf("RegisterPasswordHint"), "At least 8 characters");
  ASSERT_TRUE(h().Click("Button_closeRegister"));
  EXPECT_FALSE(FormShown());
  // Found with inactive elements included, as the first toggle switches it off and the second has
  // to be read through the same pointer.
  platform::Element* login = engine().FindIncludingInactive("LoginEmail");
  title()->LoginToggle();
  EXPECT_FALSE(login->active_self());
  title()->LoginToggle();
  EXPECT_TRUE(login->active_self());
}

// Each row leaves out one required detail while the code is filled in, so the code cannot stand in
// for a missing one. The code itself is optional: other tests send it empty.
TEST_F(RegisterTest, MissingDetailRefusedAndNothingSent) {
  struct Case {
    const char* name;
    std::string username, password, email;
  };
  const Case cases[] = {
      {"no display name", "", "pw", "a@b.c"},
      {"no password", "Ann", "", "a@b.c"},
      {"no e-mail", "Ann", "pw", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fill(c.username, c.password, c.email, "CODE");
    ASSERT_TRUE(h().Click("Button_submitRegister"));
    h().RunFrames(2);
    EXPECT_EQ(PopupText(), "please fill all details");
    EXPECT_TRUE(Posts().empty());
    // Closing the message between rows makes sure that the next row's text comes from its own
    // press.
    title()->closeRegisterResponse();
    EXPECT_FALSE(Shown("Popup_Close"));
  }
}

// Sign-in trims the password, so one registered with a space at either end could
// never sign in: it is refused before anything is sent.
TEST_F(RegisterTest, PasswordWithEdgeSpaceRefused) {
  // The single blank is both the first and the last character, so it is refused by the same rule
  // and not as a missing password.
  for (std::string pw : {" secret", "secret ", " "}) {
    SCOPED_TRACE("'" + pw + "'");
    Fill("Ann", pw, "a@b.c", "");
    ASSERT_TRUE(h().Click("Button_submitRegister"));
    h().RunFrames(2);
    EXPECT_EQ(PopupText(), "Password cannot start or end with a space");
    EXPECT_TRUE(Posts().empty());
  }
  Fill("Ann", "sec ret", "a@b.c", "");  // inner spaces are fine
  // A refusal is queued so that the accepted press gets an answer and the exchange ends; the count
  // of one post is what matters.
  h().web().Queue(FakeReply::Body("Display Name Taken."));
  ASSERT_TRUE(h().Click("Button_submitRegister"));
  h().RunFrames(2);
  EXPECT_EQ(Posts().size(), 1u);
}

TEST_F(RegisterTest, SendsFieldsAsTypedAtOnceWithoutLoading) {
  // The two-letter password goes out as well: the minimum of 8 characters is only a hint on the
  // form, and the back end is the one to refuse it. Blanks around the name and address are kept,
  // unlike in the sign-in form.
  Fill(" Ann ", "pw", "  a@b.c ", "");
  ASSERT_TRUE(h().Click("Button_submitRegister"));
  ASSERT_EQ(Posts().size(), 1u);  // no frame wait before the post
  EXPECT_EQ(Posts()[0].url, engine().settings().web_base_url + "/rodorEZ_register.php");
  EXPECT_EQ(
      Posts()[0].form,
      (wire::Form{{"username", " Ann "}, {"password", "pw"}, {"email", "  a@b.c "}, {"code", ""}}));
  EXPECT_FALSE(LoadingShown());
}

TEST_F(RegisterTest, ReplyRows) {
  struct Case {
    std::string reply;
    std::string popup;
    bool form_hidden;
  };
  // Replies are matched as whole texts, including case and the final full stop. "Registration
  // Successful, you can now login." succeeds, but the same words without the stop end in "Server
  // Error". Only success hides the form; a refusal leaves it open to be corrected.
  const Case cases[] = {
      {"Registration Successful, you can now login.", "Registration Successful \nyou can now login",
       true},
      {"Display Name Taken.", "Display Name Already Taken", false},
      {"Email already registered", "Email Already Registered", false},
      {"Please enter a valid email", "Please enter a valid email", false},
      {"Password cannot equal Username", "Password cannot equal Username", false},
      {"Password too short", "Use at least 8 characters", false},
      {"Too many registrations", "Too many new accounts from this address \u2014 try again later",
       false},
      {"Registration Successful, you can now login", "Server Error", false},
      {"display name taken.", "Server Error", false},
      {"<html>500</html>", "Server Error", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    // A success hides the form, so each row starts again with the form closed and FailSafe at 0.
    Restart();
    Fill("Ann", "pw", "a@b.c", "R1");
    h().web().Queue(FakeReply::Body(c.reply));
    ASSERT_TRUE(h().Click("Button_submitRegister"));
    h().RunFrames(2);
    EXPECT_EQ(PopupText(), c.popup);
    EXPECT_EQ(FormShown(), !c.form_hidden);
    EXPECT_EQ(Posts().size(), 1u);
    // Text that is not recognised still counts as an answer, so it must not start a retry.
    EXPECT_EQ(library().FailSafe, 0);
  }
}

TEST_F(RegisterTest, EmptyReplyOrConnectionErrorRetriesAndSaysSo) {
  Fill("Ann", "pw", "a@b.c", "");
  h().web().Queue(FakeReply::Body(""));
  h().web().Queue(FakeReply::ConnectionError());
  h().web().Queue(FakeReply::Body("Email already registered"));
  ASSERT_TRUE(h().Click("Button_submitRegister"));
  h().RunFrames(2);
  // While the restarts wait, the player is told.
  EXPECT_EQ(PopupText(), "Can't reach the server \u2014 retrying");
  h().RunFor(1.0);  // waits of 0.25 s and 0.5 s
  EXPECT_EQ(Posts().size(), 3u);
  EXPECT_EQ(library().FailSafe, 2);
  EXPECT_EQ(PopupText(), "Email Already Registered");
}

}  // namespace
}  // namespace pd::testing
