// Title screen: start-up, the per-frame poll, the message popup, the refusal
// notices, panels, form toggles and outside links.
#include "signin/titlescreen.h"

#include <spdlog/spdlog.h>

#include "platform/engine.h"
#include "platform/scene_edit.h"
#include "session/data.h"
#include "session/library.h"

namespace pd::signin {

using session::CountTitleRetry;
using session::Data;
using session::Library;

PD_REGISTER_COMPONENT(Titlescreen, "Titlescreen");

namespace {
constexpr const char* kMaintenanceText = "maintenance\n servers will be back as soon as possible";
}  // namespace

// Strips the space character only; tabs and line breaks stay. For " a b " first is 1 and last is
// 3, so three characters from index 1 are kept: "a b".
std::string TrimSpaces(std::string_view text) {
  size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return "";
  size_t last = text.find_last_not_of(' ');
  return std::string(text.substr(first, last - first + 1));
}

Titlescreen::Titlescreen() {
  Bind("Login", [this] { Login(); });
  Bind("Register", [this] { Register(); });
  Bind("incorrectDetails", [this] { incorrectDetails(); });
  Bind("notRegistered", [this] { notRegistered(); });
  Bind("wrongGeo", [this] { wrongGeo(); });
  Bind("comingSoon", [this] { comingSoon(); });
  Bind("serverError", [this] { serverError(); });
  Bind("failedToConnect", [this] { failedToConnect(); });
  Bind("closeFailedToConnectResponse", [this] { closeFailedToConnectResponse(); });
  Bind("tryAgain", [this] { tryAgain(); });
  Bind("LoadUserDetailsStandalone", [this] { LoadUserDetailsStandalone(); });
  Bind("showLoading", [this] { showLoading(); });
  Bind("hideLoading", [this] { hideLoading(); });
  Bind("LoginToggle", [this] { LoginToggle(); });
  Bind("RegisterToggle", [this] { RegisterToggle(); });
  Bind("closeRegisterResponse", [this] { closeRegisterResponse(); });
  Bind("closeNews", [this] { closeNews(); });
  Bind("closeVersionPanel", [this] { closeVersionPanel(); });
  Bind("closeBadConnection", [this] { closeBadConnection(); });
  Bind("openEULA", [this] { openEULA(); });
  Bind("forgotPassword", [this] { forgotPassword(); });
  Bind("playMusic_Sounds", [this] { playMusic_Sounds(); });
  Bind("Toggle_Music", [this] { Toggle_Music(); });
  Bind("Toggle_Sound", [this] { Toggle_Sound(); });

  // The names retry can start. ExchangeOf takes "RegisterProcess" for registration and every other
  // name for sign-in, so a further name added here would share the sign-in attempt and its clock.
  retries_.Add("LoginProcess", [this] { return LoginProcess(); });
  retries_.Add("RegisterProcess", [this] { return RegisterProcess(); });
}

// Inside the class, `Library` is the member holding the element's reference and hides the type,
// which is why the type is written session::Library. The cached component pointer is handed out
// only while that reference resolves; callers must handle null.
session::Library* Titlescreen::lib() const {
  return platform::Resolve(Library) ? library : nullptr;
}

// ---- Start-up ---------------------------------------------------------------

void Titlescreen::Awake() {
  platform::SetText(engine(), "versionNumber", "v " + engine().settings().app_version);
}

void Titlescreen::Start() {
  engine().SetTargetFrameRate(45);
  engine().SetRunInBackground(true);

  if (platform::Element* e = engine().Find("Library")) {
    Library = e->ref();
    library = e->GetComponent<session::Library>();
  }
  // Start-up goes on without it: lib() then gives null, and the methods that need the Library skip
  // that part of their work.
  if (!library) spdlog::error("title screen: no element 'Library' with a Library component");

  playMusic_Sounds();

  if (session::Library* l = lib()) {
    // One notice at most: the device popup wins over the connection message. The connection flag
    // is only read here, not cleared.
    if (l->device_error_main.Take()) {
      platform::ShowCanvas(Popup_Device(), true);
    } else if (l->failed_to_connect_to_server) {
      failedToConnect();
    }
  }
  // Remembered credentials go in first, because RestoreTypedEmails fills only fields that are
  // still empty. In the other order the saved e-mail would overwrite what the player had typed
  // before the reload.
  LoadUserDetailsStandalone();
  RestoreTypedEmails();
  // The sign-in post then finds its connection open (TCP and TLS done).
  engine().web().transport().KeepWarm(engine().settings().web_base_url, true);
}

void Titlescreen::OnDestroy() {
  // Ends what Start asked for, so both calls must name the same base URL.
  engine().web().transport().KeepWarm(engine().settings().web_base_url, false);
}

void Titlescreen::Update() {
  // An attempt without an answer for too long ends with the failure panel, also
  // while its request is still waiting on a silent server.
  const double now = engine().clock().time();
  // The two exchanges have separate attempts, so one running out of time does not end the other.
  for (Exchange which : {Exchange::kSignIn, Exchange::kRegistration}) {
    const Attempt& a = AttemptOf(which);
    // Begin sets `since` at the button press and restarts leave it alone, so the budget covers all
    // the tries and the waits between them, not a single request.
    if (a.under_way() && now - a.since >= kAnswerBudget) {
      spdlog::warn("title screen: no answer from the server within {} s; giving up", kAnswerBudget);
      // As the watchdog runs outside the exchange, GiveUp has to cancel the task here; an exchange
      // that gives up by itself simply returns. GiveUp also resets the attempt `a` refers to.
      GiveUp(which, kUnreachableText, Caller::kWatchdog);
    }
  }
  // Comes after the budget check, so a stalled attempt is ended even when there is no Library.
  session::Library* l = lib();
  if (!l) return;
  // Each mailbox is taken with one exchange, so a raise that lands meanwhile is
  // kept for the next frame.
  if (l->login.Take()) engine().LoadScene("LoggingIn");
  // The mailboxes are independent, and several can be handled in one frame. If maintenance and
  // version mismatch arrive together, the version text is written last and stays.
  if (l->login_fail.Take()) incorrectDetails();
  if (l->Maintenance.Take()) {
    SetButtonsInteractable(false);
    platform::SetText(engine(), "update_text", kMaintenanceText);
    platform::ShowCanvas(engine(), "Canvas_Version", false);
  }
  if (l->versionMissmatchMain.Take()) {
    platform::SetText(engine(), "update_text", "an update is required before you can play");
    platform::ShowCanvas(engine(), "Canvas_Version", false);
  }
}

// ---- Retry by name ----------------------------------------------------------

void Titlescreen::retry(const std::string& function) {
  session::Library* l = lib();
  if (!l) {
    spdlog::error("title screen: retry('{}') without a Library; nothing restarted", function);
    return;
  }
  if (!CountTitleRetry(*l, engine())) {
    // The title scene is loaded again: it keeps the typed addresses and says why.
    for (const char* field : {"LoginField_email", "RegisterField_email", "RegisterField_username"})
      KeepTypedEmail(field);
    // RestoreTypedEmails takes this text out of the Library at the next Start and shows it once in
    // the connection-failure panel.
    l->title_notice = kUnreachableText;
    return;
  }
  Attempt& a = AttemptOf(ExchangeOf(function));
  if (!a.under_way()) {
    // A restart asked for outside a press of the button (a scene or a test):
    // at once, as the table always did.
    retries_.Restart(*this, function);
    return;
  }
  // The count is passed before it is raised, so the first restart gets the shortest wait. With a
  // first wait of 0.25 and a limit of 8, counts 0, 1 and 2 wait 0.25, 0.5 and 1 seconds.
  const double wait = session::BackoffWait(a.restarts, kFirstRetryWait, kMaxRetryWait);
  ++a.restarts;
  // The handle now belongs to the waiting task, so GiveUp can cancel during the wait too;
  // RestartAfter replaces it with the handle of the restarted exchange.
  a.task = StartTask(RestartAfter(function, wait));
}

void Titlescreen::retry2(const std::string& function, const std::string& variable) {
  session::Library* l = lib();
  if (!l) {
    spdlog::error("title screen: retry2('{}') without a Library; nothing restarted", function);
    return;
  }
  // Even with nothing to restart, the call counts towards the title screen's limit and can reload
  // the scene.
  if (!CountTitleRetry(*l, engine())) return;
  retries_.Restart2(*this, function, variable);  // the title screen lists no such task
}

// ---- Message popup and refusals ---------------------------------------------

void Titlescreen::ShowMessage(const std::string& text) {
  // There is one popup with one text, so a new message replaces the one on show, such as the
  // "retrying" message of a registration.
  platform::Element* popup = Popup_Close();
  if (!popup) spdlog::warn("title screen: no message popup 'Popup_Close' for: {}", text);
  platform::ShowCanvas(popup, true, platform::Quiet::kYes);  // the miss is logged just above
  platform::SetText(engine(), "Popup_message_text", text);
}

void Titlescreen::incorrectDetails() {
  ShowMessage("Email or Password Incorrect");
}
// HandleSignInReply also ends here for any response word it does not recognise.
void Titlescreen::notRegistered() {
  ShowMessage("Email Not Registered");
}
void Titlescreen::wrongGeo() {
  ShowMessage("This app is for Great Britain users only");
}
void Titlescreen::serverError() {
  ShowMessage("Server Error");
}

// The code shown is whatever Data holds at the time. After a sign-in reply it is current, since
// ReadSignInRecord stores "ref_id:" before the response is acted on.
void Titlescreen::comingSoon() {
  ShowMessage(
      "Game is not live yet.\n\nIn the meantime you can start referring friends\n\nYour referral "
      "code is: " +
      Data::Instance().ref_id);
}

void Titlescreen::failedToConnect() {
  ShowMessage("Failed to Connect.\n\nPlease switch to WIFI or turn on your VPN");
}

void Titlescreen::wrongVersion(const std::string& vnumber) {
  // GiveUp and RestoreTypedEmails use the same panel and text; they set the button active again
  // before showing it, which undoes the hiding below.
  platform::SetText(engine(), "failecConnectResponseText",
                    "Please use version " + vnumber + " until the new season starts");
  // Trying again would not change the version: only the way out is offered.
  if (platform::Element* again = engine().FindIncludingInactive("Button_tryAgain"))
    again->SetActive(false);
  platform::ShowCanvas(engine(), "Canvas_failed_to_connect", true);
}

void Titlescreen::closeFailedToConnectResponse() {
  platform::ShowCanvas(engine(), "Canvas_failed_to_connect", false);
}

// ---- Panels, forms and links ------------------------------------------------

void Titlescreen::showLoading() {
  platform::ShowCanvas(engine(), "Canvas_loading", true);
  if (platform::Element* p = loading_pioneer()) {
    p->SetActive(true);
    // The animator is optional on the element; it is created only when absent, so an existing one
    // keeps its state.
    if (!p->animator) p->animator.emplace();
    p->animator->SetBool("walking", true);
  }
}

// A sign-in that is being retried, or that goes on to load "Main", does not call this; the other
// sign-in outcomes do.
void Titlescreen::hideLoading() {
  platform::ShowCanvas(engine(), "Canvas_loading", false);
  if (platform::Element* p = loading_pioneer()) p->SetActive(false);
}

void Titlescreen::LoginToggle() {
  if (platform::Element* e = LoginEmail()) e->SetActive(!e->active_self());
}

// RegisterProcess hides this same form after a successful registration, so the next toggle brings
// it back.
void Titlescreen::RegisterToggle() {
  if (platform::Element* e = RegisterEmail()) e->SetActive(!e->active_self());
}

// Closes the shared popup whatever message it holds; GiveUp relies on it to remove the
// registration's "retrying" text.
void Titlescreen::closeRegisterResponse() {
  platform::ShowCanvas(Popup_Close(), false);
}

void Titlescreen::closeNews() {
  platform::ShowCanvas(engine(), "Canvas_news", false);
}

void Titlescreen::closeVersionPanel() {
  platform::ShowCanvas(Popup_DownloadUpdate(), false);
  // HandleSignInReply sets the flag for "wrong" and for any version word other than "correct",
  // unless maintenance is on for the latter. The store page is opened before quitting, and the app
  // quits even if that fails.
  if (version_wrong) engine().links().Open(engine().settings().store_url);
  engine().Quit();
}

void Titlescreen::closeBadConnection() {
  engine().Quit();
}

void Titlescreen::openEULA() {
  if (!engine().links().Open(engine().settings().terms_url))
    ShowMessage("No browser to open the link");
}

void Titlescreen::forgotPassword() {
  if (!engine().links().Open(engine().settings().password_reset_url))
    ShowMessage("No browser to open the link");
}

// ---- Element helpers --------------------------------------------------------

std::string Titlescreen::InputText(std::string_view field) const {
  // A missing field reads the same as an empty one, so Login and Register treat it as not filled
  // in and send nothing.
  platform::Element* e = engine().Find(field);
  if (!e || !e->input) {
    spdlog::warn("title screen: no input field '{}'", field);
    return "";
  }
  return e->input->text;
}

void Titlescreen::SetButtonsInteractable(bool interactable) const {
  for (const char* name : {"LoginButton", "RegisterButton"}) {
    platform::Element* e = engine().Find(name);
    if (!e) {
      spdlog::warn("title screen: no button '{}'", name);
      continue;
    }
    // The flag needs a button part to live on, so one is created if the element has none. A
    // missing element is skipped and the other button is still set.
    if (!e->button) e->button.emplace();
    e->button->interactable = interactable;
  }
}

bool Titlescreen::ToggleOn(std::string_view name) const {
  platform::Element* e = engine().Find(name);
  // A missing toggle counts as off: AcceptTerms then refuses the sign-in, and RememberCredentials
  // erases the saved e-mail and password.
  if (!e || !e->toggle) {
    spdlog::warn("title screen: no toggle '{}'", name);
    return false;
  }
  return e->toggle->on;
}

}  // namespace pd::signin
