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
#include "platform/web_client.h"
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
  // The connection-failure panel's "Try again": the sign-in (or the registration)
  // that could not reach the server starts again with the form as it stands.
  void tryAgain();
  // Shows Popup_Close with `text` in "Popup_message_text".
  void ShowMessage(const std::string& text);

  // ---- Retry by name (Library.FailSafe counts every call) --------------------
  // A restart waits first, from 0.25 s and twice as long each time within one
  // press of the button (up to kMaxRetryWait), so that a server that is down is
  // not asked again and again within a second.
  void retry(const std::string& function);
  void retry2(const std::string& function, const std::string& variable);

  // How long a sign-in or a registration goes on without an answer before the
  // connection-failure panel takes over, and the longest wait between restarts.
  static constexpr double kAnswerBudget = 10.0;
  static constexpr double kFirstRetryWait = 0.25;
  static constexpr double kMaxRetryWait = 4.0;
  static constexpr const char* kRetryingText = "Can't reach the server \u2014 retrying";
  static constexpr const char* kUnreachableText =
      "Can't reach the server.\n\nCheck your connection and try again.";
  static constexpr const char* kUntrustedText =
      "The server's certificate is not trusted.\n\nThe connection was refused to keep your "
      "details safe.";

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

  // One press of the sign-in or the registration button, from the press until an
  // answer is handled or the attempt gives up (connection_failure.cpp).
  struct Attempt {
    double since = -1;          // engine time of the press; -1: none under way
    int restarts = 0;           // restarts made in this attempt: the next wait doubles
    platform::TaskHandle task;  // the exchange, or the wait before its restart
    bool under_way() const { return since >= 0; }
  };
  enum class Exchange { kSignIn, kRegistration };
  Attempt& AttemptOf(Exchange which) { return which == Exchange::kSignIn ? login_ : register_; }
  static Exchange ExchangeOf(std::string_view task_name);
  // Starts the exchange of a fresh press.
  void Begin(Exchange which);
  // The exchange got an answer (any reply, refusals included).
  void Answered(Exchange which) { AttemptOf(which) = Attempt{}; }
  // No reply: says so while the restarts run; a certificate that is not trusted
  // ends the attempt at once (it would be refused again).
  void NoReply(Exchange which, const platform::WebResult& result);
  // Ends the attempt with the connection-failure panel, its "Try again" and its
  // way out; the exchange under way is cancelled unless it is the caller.
  enum class Caller { kExchange, kWatchdog };
  void GiveUp(Exchange which, const std::string& text, Caller caller);
  platform::Task RestartAfter(std::string function, double wait);
  // The typed e-mail addresses outlive a reload of the title scene (kept in the
  // shared state) and come back into empty fields.
  void KeepTypedEmail(std::string_view field);
  void RestoreTypedEmails();

  Attempt login_;
  Attempt register_;
  Exchange failed_ = Exchange::kSignIn;  // what "Try again" starts again

  session::RetryTable retries_;
  audio::TitleMusic music_{*this};
};

// Removes leading and trailing space characters (only ' ', as the sign-in form does).
std::string TrimSpaces(std::string_view text);

}  // namespace pd::signin
