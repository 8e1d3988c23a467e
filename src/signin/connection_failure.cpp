// The sign-in's and the registration's way through a server that cannot be
// reached: the restarts wait longer each time, the title says it is retrying,
// and when no answer has come within kAnswerBudget (or the server's certificate
// is not trusted) the connection-failure panel says so, with "Try again" and a
// way out. The typed e-mail addresses survive a reload of the title scene.
#include <algorithm>
#include <cmath>

#include <spdlog/spdlog.h>

#include "platform/engine.h"
#include "platform/scene_edit.h"
#include "session/library.h"
#include "signin/titlescreen.h"

namespace pd::signin {

namespace {
constexpr const char* kFailurePanel = "Canvas_failed_to_connect";
constexpr const char* kFailureText = "failecConnectResponseText";
constexpr const char* kTryAgainButton = "Button_tryAgain";
// The fields whose typed text a reload keeps: addresses and names, no password.
constexpr const char* kKeptFields[] = {"LoginField_email", "RegisterField_email",
                                       "RegisterField_username"};
}  // namespace

Titlescreen::Exchange Titlescreen::ExchangeOf(std::string_view task_name) {
  return task_name == "RegisterProcess" ? Exchange::kRegistration : Exchange::kSignIn;
}

void Titlescreen::Begin(Exchange which) {
  Attempt& a = AttemptOf(which);
  // A press while an attempt runs starts another exchange beside it, as the
  // button always did; the clock starts again from this press.
  a.since = engine().clock().time();
  a.restarts = 0;
  for (const char* field : kKeptFields) KeepTypedEmail(field);
  a.task = StartTask(which == Exchange::kSignIn ? LoginProcess() : RegisterProcess());
}

void Titlescreen::NoReply(Exchange which, const platform::WebResult& result) {
  if (result.problem == platform::WebProblem::kUntrusted) {
    spdlog::warn("title screen: the server's certificate is not trusted ({}); not retried",
                 result.error);
    GiveUp(which, kUntrustedText, Caller::kExchange);
    return;
  }
  if (which == Exchange::kSignIn) {
    platform::SetText(engine(), "loading_text", kRetryingText, platform::Quiet::kYes);
  } else {
    ShowMessage(kRetryingText);
  }
  retry(which == Exchange::kSignIn ? "LoginProcess" : "RegisterProcess");
}

void Titlescreen::GiveUp(Exchange which, const std::string& text, Caller caller) {
  Attempt& a = AttemptOf(which);
  if (caller == Caller::kWatchdog) CancelTask(a.task);
  a = Attempt{};
  failed_ = which;
  if (which == Exchange::kSignIn) {
    hideLoading();
  } else {
    closeRegisterResponse();  // the "retrying" message
  }
  platform::SetText(engine(), kFailureText, text);
  if (platform::Element* again = engine().FindIncludingInactive(kTryAgainButton)) {
    again->SetActive(true);
  }
  platform::ShowCanvas(engine(), kFailurePanel, true);
}

void Titlescreen::tryAgain() {
  closeFailedToConnectResponse();
  if (failed_ == Exchange::kSignIn) {
    Login();
  } else {
    Register();
  }
}

platform::Task Titlescreen::RestartAfter(std::string function, double wait) {
  co_await platform::WaitSeconds{wait};
  Attempt& a = AttemptOf(ExchangeOf(function));
  if (!a.under_way()) co_return;  // the attempt gave up meanwhile
  if (auto started = retries_.Restart(*this, function)) a.task = *started;
}

void Titlescreen::KeepTypedEmail(std::string_view field) {
  session::Library* l = lib();
  platform::Element* e = engine().Find(field);
  if (!l || !e || !e->input) return;
  l->typed_fields[std::string(field)] = e->input->text;
}

void Titlescreen::RestoreTypedEmails() {
  session::Library* l = lib();
  if (!l) return;
  for (const char* field : kKeptFields) {
    auto it = l->typed_fields.find(field);
    if (it == l->typed_fields.end() || it->second.empty()) continue;
    // A field that came with something (remembered credentials) keeps it.
    platform::Element* e = engine().FindIncludingInactive(field);
    if (e && e->input && e->input->text.empty()) e->input->text = it->second;
  }
  if (!l->title_notice.empty()) {
    platform::SetText(engine(), kFailureText, std::exchange(l->title_notice, ""));
    if (platform::Element* again = engine().FindIncludingInactive(kTryAgainButton)) {
      again->SetActive(true);
    }
    platform::ShowCanvas(engine(), kFailurePanel, true);
  }
}

}  // namespace pd::signin
