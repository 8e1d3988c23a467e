// Remembered credentials across restarts, forgetting them, and the password kept
// out of every file of the data folder in clear text.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "title_fixture.h"

namespace pd::testing {
namespace {

// Signs in with a reply that refuses the credentials, so the title screen stays and can be pressed
// again. That is enough here, because the credentials are remembered during the press, before a
// reply arrives.
class RememberTest : public TitleFixture {
 protected:
  void PressSignIn(const std::string& email, const std::string& password, bool remember,
                   bool terms = true) {
    // The order changes here: FillSignIn takes terms before remember, while PressSignIn takes
    // remember first. Both are bool, so a swap would compile without complaint.
    FillSignIn(email, password, terms, remember);
    SignIn(
        FakeReply::Body(SignInReply().Set("response:", "Username or Password Incorrect").Body()));
  }
  std::string FieldText(const std::string& name) { return h().Get(name).input->text; }
};

TEST_F(RememberTest, FirstStartKeepsSceneState) {
  EXPECT_FALSE(engine().prefs().HasKey("userDataSaved"));
  EXPECT_FALSE(h().Get("RememberToggle").toggle->on);
  EXPECT_FALSE(h().Get("eulaconfirm").toggle->on);
  EXPECT_EQ(FieldText("LoginField_email"), "");
  EXPECT_EQ(h().Get("LoginField_email").input->placeholder, "Email");
}

TEST_F(RememberTest, SurvivesRestart) {
  PressSignIn(" ann@x.uk ", "Secret pw", /*remember=*/true);
  Restart();
  EXPECT_TRUE(h().Get("RememberToggle").toggle->on);
  EXPECT_TRUE(h().Get("eulaconfirm").toggle->on);
  EXPECT_EQ(FieldText("LoginField_email"), " ann@x.uk ");  // as typed
  EXPECT_EQ(FieldText("LoginField_password"), "Secret pw");
  // The placeholder is emptied once a saved address has been restored; on a first start it reads
  // "Email".
  EXPECT_EQ(h().Get("LoginField_email").input->placeholder, "");
  EXPECT_FALSE(engine().prefs().HasKey("savedPassword"));  // only in the secure store
}

// The acceptance is saved on each accepted press, but a restart reads it back only when the player
// is also remembered. The stored 1 and the toggle that is off afterwards are therefore both right.
TEST_F(RememberTest, TermsRestoredOnlyForRememberedPlayer) {
  PressSignIn("ann@x.uk", "pw", /*remember=*/false);
  EXPECT_EQ(engine().prefs().GetInt("eulaconfirm"), 1);
  Restart();
  EXPECT_FALSE(h().Get("RememberToggle").toggle->on);
  EXPECT_FALSE(h().Get("eulaconfirm").toggle->on);
}

TEST_F(RememberTest, RememberOffClearsBothKeys) {
  PressSignIn("ann@x.uk", "pw1", /*remember=*/true);
  ASSERT_EQ(engine().secure_store().Get("savedPassword"), "pw1");
  // Terms are off, so this press is refused, yet it must still clear the saved values, because
  // remembering is handled before the terms check.
  PressSignIn("ann@x.uk", "pw1", /*remember=*/false, /*terms=*/false);  // refused by terms
  // The unusual defaults tell a stored value from a missing one: a missing key would give -1 here
  // and "x" below. For the password, an absent entry and an empty one are equally good.
  EXPECT_EQ(engine().prefs().GetInt("userDataSaved", -1), 0);
  EXPECT_EQ(engine().prefs().GetString("savedEmail", "x"), "");
  EXPECT_EQ(engine().secure_store().Get("savedPassword").value_or(""), "");
  Restart();
  EXPECT_EQ(engine().secure_store().Get("savedPassword").value_or(""), "");
  EXPECT_FALSE(h().Get("RememberToggle").toggle->on);
  EXPECT_EQ(FieldText("LoginField_email"), "");
  EXPECT_EQ(FieldText("LoginField_password"), "");
}

TEST_F(RememberTest, PasswordNeverInClearTextInDataFolder) {
  // A distinctive password cannot turn up in a file by chance, so a match means that it was
  // written there.
  const std::string password = "Unique-Pa55word-7781";
  PressSignIn("ann@x.uk", password, /*remember=*/true);
  Restart();
  ASSERT_EQ(FieldText("LoginField_password"), password);  // it was stored
  h_.reset();                                             // every file written and closed
  int files = 0;
  // Searches the folder and its subfolders, reading each file as raw bytes so that binary formats
  // are covered too. The URL-encoded form is looked for as well, since encoding would otherwise
  // hide a password stored as text.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(data_dir_)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.find(password), std::string::npos) << entry.path();
    EXPECT_EQ(bytes.find(wire::UrlEncode(password)), std::string::npos) << entry.path();
  }
  // Without this count the test would pass on an empty folder, having searched nothing.
  EXPECT_GE(files, 2);  // the preference file and the secure store at least
}

}  // namespace
}  // namespace pd::testing
