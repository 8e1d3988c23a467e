/*
 * Counts failures in a row per request name and drives one offline bar through three states.
 * Failed enters kOffline and returns the wait, leaving the repeat to its caller. Once Attach has
 * run, Seen gets the web outcomes; a real answer while offline leads to BackOnline, whose deadline
 * Step checks before hiding the bar. The game link uses the same bar, so BackOnline and Step leave
 * it alone while that link is down.
 */
#include "menu/web_watch.h"

#include <spdlog/spdlog.h>

#include "menu/link_watch.h"
#include "menu/main_menu.h"
#include "platform/engine.h"
#include "platform/scene_edit.h"
#include "platform/web_client.h"
#include "session/retry.h"
#include "session/web_reply.h"

namespace pd::menu {

namespace {
constexpr const char* kBar = "Canvas_Offline";
constexpr const char* kBarText = "Offline_text";
constexpr const char* kReason = "OfflineReason";
}  // namespace

void WebWatch::Attach() {
  if (observing_) return;
  observing_ =
      menu_.engine().web().Observe([this](const platform::WebResult& result) { Seen(result); });
}

double WebWatch::Failed(std::string_view name) {
  auto it = failures_.find(name);
  if (it == failures_.end()) it = failures_.emplace(std::string(name), 0).first;
  // The count is read before it is raised: a first failure passes 0 and waits 0.25 s, the next 0.5
  // s, up to 8 s.
  const double wait = session::BackoffWait(it->second, kFirstWait, kMaxWait);
  ++it->second;
  platform::Engine& engine = menu_.engine();
  // Also entered from kBackOnline; Step then no longer hides the bar.
  if (state_ != State::kOffline) {
    spdlog::info("MainMenu: the web service can't be reached ({}); offline until it answers", name);
    state_ = State::kOffline;
    platform::SetText(engine, kBarText, kOfflineText, platform::Quiet::kYes);
    platform::ShowCanvas(engine, kBar, true, platform::Quiet::kYes);
    platform::SetText(engine, kReason, kUnreachableReasonText, platform::Quiet::kYes);
  }
  spdlog::debug("MainMenu: '{}' goes again in {} s (failure {} in a row)", name, wait, it->second);
  return wait;
}

void WebWatch::Seen(const platform::WebResult& result) {
  if (session::IsRetryOutcome(result)) return;  // counted by the request's own retry
  // One answer resets the waits of all requests, not just its own.
  failures_.clear();
  if (state_ == State::kOffline) BackOnline();
}

void WebWatch::BackOnline() {
  spdlog::info("MainMenu: the web service answers again");
  state_ = State::kBackOnline;
  platform::Engine& engine = menu_.engine();
  back_online_until_ = engine.clock().time() + kBackOnlineFor;
  // State and deadline are already set, so Step still returns to kOnline.
  if (menu_.link_offline()) return;  // the game link's bar stays up as it is
  platform::SetText(engine, kBarText, kBackOnlineText, platform::Quiet::kYes);
  platform::ShowCanvas(engine, kBar, true, platform::Quiet::kYes);
  platform::SetText(engine, kReason, "", platform::Quiet::kYes);
}

void WebWatch::Step() {
  if (state_ != State::kBackOnline) return;
  platform::Engine& engine = menu_.engine();
  if (engine.clock().time() < back_online_until_) return;
  state_ = State::kOnline;
  if (!menu_.link_offline()) platform::ShowCanvas(engine, kBar, false, platform::Quiet::kYes);
}

}  // namespace pd::menu
