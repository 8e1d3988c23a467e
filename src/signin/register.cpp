// Registration: the registration button and exchange. The texts go to the
// service as typed; registration never signs the player in.
#include <spdlog/spdlog.h>

#include "platform/engine.h"
#include "session/web_reply.h"
#include "signin/titlescreen.h"

namespace pd::signin {

using session::IsRetryOutcome;

namespace {
constexpr const char* kRegisterPath = "/rodorEZ_register.php";

// Sign-in trims spaces from the password, so a password registered with a space
// at either end could never sign in: refuse it here instead.
bool HasEdgeSpace(const std::string& s) {
  return !s.empty() && (s.front() == ' ' || s.back() == ' ');
}
constexpr const char* kEdgeSpaceText = "Password cannot start or end with a space";

// The registration reply (a word reply) and the message shown for it.
struct RegisterRow {
  const char* reply;
  const char* message;
  bool hide_form;
};
constexpr RegisterRow kRegisterRows[] = {
    {"Registration Successful, you can now login.", "Registration Successful \nyou can now login",
     true},
    {"Display Name Taken.", "Display Name Already Taken", false},
    {"Email already registered", "Email Already Registered", false},
    {"Please enter a valid email", "Please enter a valid email", false},
    {"Password cannot equal Username", "Password cannot equal Username", false},
    // The back end's own refusals, beside the sentences above: a service that
    // never sends them changes nothing.
    {"Password too short", "Use at least 8 characters", false},
    {"Too many registrations", "Too many new accounts from this address \u2014 try again later",
     false},
};
}  // namespace

void Titlescreen::Register() {
  std::string username = InputText("RegisterField_username");
  std::string password = InputText("RegisterField_password");
  std::string email = InputText("RegisterField_email");
  if (username.empty() || password.empty() || email.empty()) {
    ShowMessage("please fill all details");
    return;
  }
  if (HasEdgeSpace(password)) {
    ShowMessage(kEdgeSpaceText);
    return;
  }
  Begin(Exchange::kRegistration);
}

platform::Task Titlescreen::RegisterProcess() {
  std::string username = InputText("RegisterField_username");
  std::string password = InputText("RegisterField_password");
  std::string email = InputText("RegisterField_email");
  std::string code = InputText("RegisterField_code");
  if (HasEdgeSpace(password)) {
    // A restarted exchange reads the form again; keep the rule for it too.
    Answered(Exchange::kRegistration);
    ShowMessage(kEdgeSpaceText);
    co_return;
  }
  url = engine().settings().web_base_url + kRegisterPath;
  wire::Form form = {
      {"username", username}, {"password", password}, {"email", email}, {"code", code}};
  platform::WebResult result = co_await engine().web().Post(url, std::move(form));

  if (IsRetryOutcome(result)) {
    NoReply(Exchange::kRegistration, result);
    co_return;
  }
  Answered(Exchange::kRegistration);
  for (const auto& row : kRegisterRows) {
    if (result.body == row.reply) {
      ShowMessage(row.message);
      if (row.hide_form) {
        if (platform::Element* form_group = RegisterEmail()) form_group->SetActive(false);
      }
      co_return;
    }
  }
  spdlog::info("registration reply matches no known sentence ({} bytes)", result.body.size());
  serverError();
}

}  // namespace pd::signin
