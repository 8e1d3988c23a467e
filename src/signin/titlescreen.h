// The title screen's controller: sign-in, registration, remembered credentials,
// the terms toggle, the loading indicator, the title panels and the title music.
//
// Its operations are split by concern over titlescreen.cpp (start-up, per-frame
// poll, popups and panels), login.cpp (sign-in), register.cpp (registration) and
// remembered.cpp (stored credentials and terms). The music and the mute buttons
// are the audio area's TitleMusic, owned here and called through one-line
// operations under the names the scene's buttons call (playMusic_Sounds,
// Toggle_Music, Toggle_Sound). Scene buttons call the public operations by name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "audio/title_music.h"
#include "platform/component.h"
#include "session/retry.h"

namespace pd::session {
class Library;
}  // namespace pd::session

namespace pd::signin {

class Titlescreen : public platform::Component {
 public:
  static constexpr std::string_view kTypeName = "Titlescreen";
  std::string_view type_name() const override { return kTypeName; }

  Titlescreen();

  void Awake() override;
  void Start() override;
  void Update() override;  // the title-screen poll of the Library flags
  // Keeps the web service's connection warm while the title screen shows.
  void OnDestroy() override;

  // ---- Sign-in (login.cpp) -------------------------------------------------
  void Login();
  platform::Task LoginProcess();
  void GetDetails(const std::string& email);
  void GetSession(const std::string& session);

  // ---- Registration (register.cpp) ------------------------------------------
  void Register();
  platform::Task RegisterProcess();

  // ---- Message popup texts and refusals (titlescreen.cpp) -------------------
  void incorrectDetails();
  void notRegistered();
  void wrongGeo();
  void comingSoon();
  void serverError();
  void failedToConnect();
  void wrongVersion(const std::string& vnumber);
  void closeFailedToConnectResponse();
  // Shows Popup_Close with `text` in "Popup_message_text".
  void ShowMessage(const std::string& text);

  // ---- Retry by name (Library.FailSafe counts every call) --------------------
  void retry(const std::string& function);
  void retry2(const std::string& function, const std::string& variable);

  // ---- Presentation (titlescreen.cpp, remembered.cpp) ------------------------
  void LoadUserDetailsStandalone();
  void showLoading();
  void hideLoading();
  void LoginToggle();
  void RegisterToggle();
  void closeRegisterResponse();
  void closeNews();
  void closeVersionPanel();
  void closeBadConnection();
  void openEULA();
  void forgotPassword();

  // ---- Music (TitleMusic) ---------------------------------------------------
  void playMusic_Sounds() { music_.Play(lib()); }
  void Toggle_Music() {
    if (session::Library* l = lib()) music_.ToggleMusic(*l);
  }
  void Toggle_Sound() {
    if (session::Library* l = lib()) music_.ToggleSound(*l);
  }

  // Fields, as the scene and the sign-in exchange leave them.
  std::string url;
  std::vector<std::string> data;
  std::string maintenance;
  std::string version;
  bool version_wrong = false;
  platform::ElementRef Library;         // the scene element "Library"
  session::Library* library = nullptr;  // its component; use lib(), which checks it is alive

  // The surviving Library, or nullptr (logged by callers) when the scene has none.
  session::Library* lib() const;

 private:
  // Scene objects held by the controller (fields of the scene).
  platform::Element* LoginEmail() const { return FieldRef("LoginEmail"); }
  platform::Element* RegisterEmail() const { return FieldRef("RegisterEmail"); }
  platform::Element* Popup_DownloadUpdate() const { return FieldRef("Popup_DownloadUpdate"); }
  platform::Element* Popup_Maintenance() const { return FieldRef("Popup_Maintenance"); }
  platform::Element* Popup_Close() const { return FieldRef("Popup_Close"); }
  platform::Element* Popup_Device() const { return FieldRef("Popup_Device"); }
  platform::Element* loading_pioneer() const { return FieldRef("loading_pioneer"); }

  // Helpers over elements found by name; each logs a missing element.
  std::string InputText(std::string_view field) const;
  void SetButtonsInteractable(bool interactable) const;
  bool ToggleOn(std::string_view name) const;

  // Sign-in steps (login.cpp, remembered.cpp).
  void RememberCredentials(const std::string& email, const std::string& password);
  bool AcceptTerms();
  void HandleSignInReply(const std::string& body, const std::string& trimmed_email);

  session::RetryTable retries_;
  audio::TitleMusic music_{*this};
};

// Removes leading and trailing space characters (only ' ', as the sign-in form does).
std::string TrimSpaces(std::string_view text);

}  // namespace pd::signin
