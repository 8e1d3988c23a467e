// The main menu's watch over the web service: a request of the menu that finds
// no server (no reply, or an empty one) is asked again after a wait, from
// kFirstWait and twice as long after each failure in a row, never more than
// kMaxWait between attempts, in the same order and form as before; it never
// stops (the player stays in the menu and can use what works). Meanwhile the
// thin bar says "Offline — reconnecting…" with the reason; the first reply
// from the service afterwards (to any request) says "Back online" for a moment
// and starts the waits again from the first.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace pd::platform {
struct WebResult;
}  // namespace pd::platform

namespace pd::menu {

class MainMenu;

inline constexpr std::string_view kUnreachableReasonText = "Offline: the server can't be reached";

class WebWatch {
 public:
  static constexpr double kFirstWait = 0.25;
  static constexpr double kMaxWait = 8.0;
  static constexpr double kBackOnlineFor = 3.0;

  explicit WebWatch(MainMenu& menu) : menu_(menu) {}

  // From the menu's creation step to its end: every web outcome is seen here.
  void Attach();
  // The request `name` found no server: the bar shows, and the wait before it
  // goes again is returned.
  double Failed(std::string_view name);
  // At every fixed step: "Back online" goes after its moment.
  void Step();
  bool offline() const { return state_ == State::kOffline; }

 private:
  enum class State { kOnline, kOffline, kBackOnline };
  void Seen(const platform::WebResult& result);
  void BackOnline();

  MainMenu& menu_;
  State state_ = State::kOnline;
  std::shared_ptr<void> observing_;                   // kept while attached
  std::map<std::string, int, std::less<>> failures_;  // failures in a row, by request
  double back_online_until_ = 0;
};

}  // namespace pd::menu
