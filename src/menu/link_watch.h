// The main menu's watch over the game-server link once the menu is up over it:
// a link that drops shows the thin bar "Offline — reconnecting…" and is opened
// again in the background (waiting longer between attempts, up to kMaxWait);
// once it is back the player's data are asked for again (SET_NAME), so the
// advert offers and counts are the server's at once, and the bar says "Back
// online" for a moment. While offline, what needs the server waits and says
// why: the advert offers (Library.link_offline, which the advert handlers
// read), the ticket leaderboard and the account deletion. A link that drops is
// no logout: only the server's refusal of the session leads to the title
// screen. The main menu owns it and calls Step from its fixed-step poll.
#pragma once

#include <string_view>

namespace pd::menu {

class MainMenu;

inline constexpr std::string_view kOfflineText = "Offline \u2014 reconnecting\u2026";
inline constexpr std::string_view kBackOnlineText = "Back online";
inline constexpr std::string_view kOfflineReasonText =
    "Offline: adverts and the leaderboard need the server";

class LinkWatch {
 public:
  static constexpr double kFirstWait = 1.0;
  static constexpr double kMaxWait = 30.0;
  static constexpr double kBackOnlineFor = 3.0;

  explicit LinkWatch(MainMenu& menu) : menu_(menu) {}

  // One check, at every fixed step from the end of loading on (over the game
  // server only: after a failed start-up connection the web service is used).
  void Step();
  bool offline() const { return state_ == State::kOffline; }

 private:
  enum class State { kOnline, kOffline, kBackOnline };
  void GoOffline();
  void BackOnline();
  void TryToReconnect(double now);
  // The controls that need the server: usable or waiting with the reason.
  void ShowServerActions(bool usable);

  MainMenu& menu_;
  State state_ = State::kOnline;
  bool trying_ = false;
  double next_try_ = 0;
  double wait_ = kFirstWait;
  double back_online_until_ = 0;
};

}  // namespace pd::menu
