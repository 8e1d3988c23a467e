// Sign-in: the sign-in button, the sign-in exchange and its outcomes.
#include <spdlog/spdlog.h>

#include "platform/engine.h"
#include "platform/scene_edit.h"
#include "session/data.h"
#include "session/library.h"
#include "session/web_reply.h"
#include "signin/sign_in_reply.h"
#include "signin/titlescreen.h"

namespace pd::signin {

using session::Data;
using session::IsRetryOutcome;
using session::Library;
using session::SplitRecords;

namespace {
constexpr const char* kSignInPath = "/rodorEZ_login_nowgg.php";
constexpr const char* kMaintenanceText = "maintenance\n servers will be back as soon as possible";
}  // namespace

void Titlescreen::Login() {
  std::string email = InputText("LoginField_email");
  std::string password = InputText("LoginField_password");
  if (email.empty() || password.empty()) {
    // Nothing is sent; the player is told what is missing.
    ShowMessage(email.empty() && password.empty() ? "Enter your e-mail address and password"
                : email.empty()                   ? "Enter your e-mail address"
                                                  : "Enter your password");
    return;
  }

  RememberCredentials(email, password);
  if (!AcceptTerms()) return;

  showLoading();
  platform::SetText(engine(), "loading_text", "Signing in\u2026", platform::Quiet::kYes);
  Begin(Exchange::kSignIn);
}

platform::Task Titlescreen::LoginProcess() {
  co_await platform::NextFrame();

  // Read again: the fields may have changed during the frame, and a restarted
  // exchange must send what the form holds now.
  std::string email = TrimSpaces(InputText("LoginField_email"));
  std::string password = TrimSpaces(InputText("LoginField_password"));
  url = engine().settings().web_base_url + kSignInPath;
  wire::Form form = {{"email", email},
                     {"password", password},
                     {"version", engine().settings().app_version},
                     {"platform", "Android"}};
  // Every advert award of this client carries its network's receipt: a back
  // end that checks them credits no award without one from this session.
  if (engine().adverts().SignEveryReward()) form.emplace_back("receipts", "1");
  platform::WebResult result = co_await engine().web().Post(url, std::move(form));

  if (IsRetryOutcome(result)) {
    // The loading indicator stays shown while the exchange restarts, and says so.
    NoReply(Exchange::kSignIn, result);
    co_return;
  }
  Answered(Exchange::kSignIn);
  HandleSignInReply(result.body, email);
}

void Titlescreen::HandleSignInReply(const std::string& body, const std::string& trimmed_email) {
  session::Library* l = lib();
  if (!l) {
    spdlog::error("title screen: sign-in reply arrived without a Library; dropped");
    hideLoading();
    serverError();
    return;
  }
  // Only the first record is read, so only it is kept.
  data = SplitRecords(body, 1);
  SignInRead read = ReadSignInRecord(data.front(), *l, Data::Instance());
  maintenance = read.outcome.maintenance;
  version = read.outcome.version;
  if (!read.ok) {
    // The reply came but cannot be read: tell the player instead of leaving the
    // loading indicator spinning.
    spdlog::warn("sign-in reply unreadable at key '{}': {}", read.failed_key, read.problem);
    hideLoading();
    serverError();
    return;
  }

  const std::string& response = read.outcome.response;
  if (response == "loginSuccessFul") {
    l->strings["email"] = trimmed_email;
    if (version == "wrong") {
      platform::ShowCanvas(Popup_DownloadUpdate(), true);
      version_wrong = true;
      hideLoading();
    } else if (maintenance == "1") {
      SetButtonsInteractable(false);
      platform::SetText(engine(), "update_text", kMaintenanceText);
      platform::ShowCanvas(Popup_Maintenance(), true);
      hideLoading();
    } else if (version == "correct") {
      engine().LoadScene("Main");  // the loading indicator stays until the scene changes
    } else {
      SetButtonsInteractable(false);
      platform::SetText(engine(), "update_text",
                        "update required\n please update to the latest version");
      platform::ShowCanvas(Popup_DownloadUpdate(), true);
      version_wrong = true;
      hideLoading();
    }
    return;
  }

  hideLoading();
  if (response == "wrong geo") {
    wrongGeo();
  } else if (response == "Username or Password Incorrect") {
    incorrectDetails();
  } else if (response == "Coming Soon") {
    comingSoon();
  } else if (response == "Too many attempts") {
    // The back end's throttle, beside the four words above: a right password is
    // refused for a while, and trying again only makes the wait longer.
    ShowMessage("Too many attempts \u2014 try again in a minute");
  } else {
    notRegistered();
  }
}

void Titlescreen::GetDetails(const std::string& email) {
  if (session::Library* l = lib()) l->strings["email"] = email;
  engine().LoadScene("LoggingIn");
}

void Titlescreen::GetSession(const std::string& session) {
  if (session::Library* l = lib()) l->session = session;
}

}  // namespace pd::signin
