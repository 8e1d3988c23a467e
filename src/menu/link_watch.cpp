#include "menu/link_watch.h"

#include <algorithm>

#include <spdlog/spdlog.h>

#include "menu/main_menu.h"
#include "menu/web_watch.h"
#include "net/game_link.h"
#include "platform/engine.h"
#include "platform/scene_edit.h"
#include "platform/toast.h"
#include "session/library.h"

namespace pd::menu {

namespace {
constexpr const char* kBar = "Canvas_Offline";
constexpr const char* kBarText = "Offline_text";
// What waits for the server while offline (the advert offers wait on their own
// handlers' polls, which read Library.link_offline).
constexpr const char* kServerButtons[] = {"Button_TicketLeaderboard", "Button_DeleteAccount"};
}  // namespace

void LinkWatch::Step() {
  session::Library* library = menu_.library;
  if (!library || !menu_.intitial_data_loaded || library->failed_to_connect_to_server) return;
  platform::Engine& engine = menu_.engine();
  const double now = engine.clock().time();
  if (library->deletion_not_sent.Take()) {
    platform::ShowToast(engine, "Not deleted: the server can't be reached. Try again later.");
  }
  const net::GameLink& link = net::CurrentGameLink();
  const bool connected = link.is_connected && link.is_connected();
  if (!connected) {
    if (state_ != State::kOffline) GoOffline();
    TryToReconnect(now);
    return;
  }
  if (state_ == State::kOffline) BackOnline();
  if (state_ == State::kBackOnline && now >= back_online_until_) {
    state_ = State::kOnline;
    // The web service's own bar stays while it cannot be reached.
    if (!menu_.web_offline()) platform::ShowCanvas(engine, kBar, false, platform::Quiet::kYes);
  }
}

void LinkWatch::GoOffline() {
  spdlog::info("MainMenu: the game-server link is down; offline until it is back");
  state_ = State::kOffline;
  wait_ = kFirstWait;
  next_try_ = 0;  // the first attempt at once
  menu_.library->link_offline = true;
  platform::Engine& engine = menu_.engine();
  platform::SetText(engine, kBarText, kOfflineText, platform::Quiet::kYes);
  platform::ShowCanvas(engine, kBar, true, platform::Quiet::kYes);
  ShowServerActions(false);
  // The offers that stand now go; the handlers' polls bring them back once online.
  engine.InvokeBinding({"AudioMobPluginPrefab", "AudioAdHandler", "GetAdAvailability"},
                       &menu_.element());
}

void LinkWatch::BackOnline() {
  spdlog::info("MainMenu: the game-server link is back");
  state_ = State::kBackOnline;
  platform::Engine& engine = menu_.engine();
  back_online_until_ = engine.clock().time() + kBackOnlineFor;
  menu_.library->link_offline = false;
  ShowServerActions(true);
  if (menu_.web_offline()) {
    // The link is back but the web service is not: its bar and reason stay.
    platform::SetText(engine, "OfflineReason", kUnreachableReasonText, platform::Quiet::kYes);
    return;
  }
  platform::SetText(engine, kBarText, kBackOnlineText, platform::Quiet::kYes);
  platform::ShowCanvas(engine, kBar, true, platform::Quiet::kYes);
}

void LinkWatch::TryToReconnect(double now) {
  if (trying_ || now < next_try_) return;
  trying_ = true;
  const net::GameLink link = net::CurrentGameLink();
  // The outcome may come at once (an attempt already under way counts as a
  // failure): the next try is then simply later.
  link.connect([this, link](Result<void> connected) {
    trying_ = false;
    session::Library* library = menu_.library;
    if (!library) return;
    if (connected && link.is_connected()) {
      // The initial-data reconnect: the server knows the player on the new
      // connection and answers with the player's data (offers, counts, tickets).
      link.get_initial_data(library->String("email").value_or(""));
      return;
    }
    next_try_ = menu_.engine().clock().time() + wait_;
    wait_ = std::min(kMaxWait, wait_ * 2);
  });
}

void LinkWatch::ShowServerActions(bool usable) {
  platform::Engine& engine = menu_.engine();
  for (const char* name : kServerButtons)
    platform::SetInteractable(engine, name, usable, platform::Quiet::kYes);
  platform::SetText(engine, "OfflineReason", usable ? "" : kOfflineReasonText,
                    platform::Quiet::kYes);
}

}  // namespace pd::menu
