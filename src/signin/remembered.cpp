// Remembered credentials and the terms toggle. The e-mail, the remember choice and
// the terms acceptance live in the preference store; the password lives only in
// the secure store (encrypted at rest), never in the preference file.
#include <spdlog/spdlog.h>

#include "platform/engine.h"
#include "session/library.h"
#include "signin/titlescreen.h"

namespace pd::signin {

using session::Library;

namespace {
constexpr const char* kUserDataSaved = "userDataSaved";
constexpr const char* kSavedEmail = "savedEmail";
constexpr const char* kSavedPassword = "savedPassword";
constexpr const char* kEulaConfirm = "eulaconfirm";
}  // namespace

void Titlescreen::RememberCredentials(const std::string& email, const std::string& password) {
  platform::Preferences& prefs = engine().prefs();
  platform::SecureStore& secure = engine().secure_store();
  if (ToggleOn("RememberToggle")) {
    prefs.SetString(kSavedEmail, email);
    if (!secure.Set(kSavedPassword, password)) {
      spdlog::warn("title screen: the password could not be remembered");
    }
    prefs.SetInt(kUserDataSaved, 1);
  } else {
    prefs.SetString(kSavedEmail, "");
    // Forgetting removes the secret altogether; reading it back gives "" as a
    // stored empty text would.
    (void)secure.Delete(kSavedPassword);  // a failed write is logged by the store
    prefs.SetInt(kUserDataSaved, 0);
  }
  (void)prefs.Save();  // a failure is logged; the values stay in memory
}

bool Titlescreen::AcceptTerms() {
  if (ToggleOn(kEulaConfirm)) {
    engine().prefs().SetInt(kEulaConfirm, 1);
    (void)engine().prefs().Save();  // a failure is logged; the values stay in memory
    return true;
  }
  if (platform::Element* toggle = engine().Find(kEulaConfirm); toggle && toggle->toggle) {
    platform::Color yellow{255, 255, 0, 255};
    if (session::Library* l = lib()) {
      if (auto it = l->colors.find("yellow"); it != l->colors.end()) yellow = it->second;
    }
    toggle->toggle->normal_color = yellow;
  }
  ShowMessage("You must accept the Terms & Conditions");
  return false;
}

void Titlescreen::LoadUserDetailsStandalone() {
  platform::Preferences& prefs = engine().prefs();
  if (!prefs.HasKey(kUserDataSaved)) return;
  platform::Element* remember = engine().Find("RememberToggle");
  if (remember && !remember->toggle) remember->toggle.emplace();
  if (prefs.GetInt(kUserDataSaved) != 1) {
    if (remember) remember->toggle->on = false;
    return;
  }
  if (remember) remember->toggle->on = true;

  const std::pair<const char*, std::string> restored[] = {
      {"LoginField_email", prefs.GetString(kSavedEmail)},
      {"LoginField_password", engine().secure_store().Get(kSavedPassword).value_or("")},
  };
  for (const auto& [name, value] : restored) {
    platform::Element* field = engine().Find(name);
    if (!field || !field->input) {
      spdlog::warn("title screen: no input field '{}' to restore", name);
      continue;
    }
    field->input->text = value;
    // The first text inside a field is its placeholder; clear it so it does not
    // show through. Our fields carry the placeholder on the field itself when
    // they have no text child.
    auto texts = field->TextsInChildren();
    if (!texts.empty()) {
      texts.front()->text = "";
    } else {
      field->input->placeholder = "";
    }
  }

  if (prefs.GetInt(kEulaConfirm) == 1) {
    if (platform::Element* eula = engine().Find(kEulaConfirm); eula && eula->toggle)
      eula->toggle->on = true;
  }
}

}  // namespace pd::signin
