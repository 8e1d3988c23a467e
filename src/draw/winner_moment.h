// The winner moment: when the period the player held tickets in ends at noon
// and its draw is decided, a popup ("Canvas_Winner") says who won the prize and
// whether it was the player. The back end draws at noon, so the results are
// asked for again, a few seconds apart and a bounded number of times, until
// they hold the draw of that period; results that do not hold it yet are not
// shown (the screen stays as it is). The main menu owns it: it tells it when a
// period ended and hands it every results list that arrives.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/task.h"

namespace pd::platform {
class Component;
}  // namespace pd::platform

namespace pd::draw {

// What a results list says of the draw of the period that ended at `period_end`
// (12:00 UTC): found by the period a record names (field 7) or, from a service
// that sends only the five shown fields, by its date (field 0, "dd/mm/yyyy").
struct DecidedDraw {
  std::string winner;  // decoded; empty when the draw had no winner
  std::string prize;   // field 1 as sent ("£100")
};
std::optional<DecidedDraw> FindDecidedDraw(const std::vector<std::string>& records,
                                           platform::UtcTime period_end);

// The popup's lines for a decided draw and the player's display name.
struct WinnerLines {
  std::string title;
  std::string body;
};
WinnerLines WinnerText(const DecidedDraw& draw, const std::string& player_name);

class WinnerMoment {
 public:
  struct Hooks {
    // Asks for the results list (over the link or the web, as the owner does);
    // the list comes back through ResultsArrived.
    std::function<void()> request_results;
  };
  // How often, and how far apart, the results are asked for after noon.
  static constexpr int kAsks = 12;
  static constexpr double kFirstAskAfter = 3.0;
  static constexpr double kAskEvery = 5.0;

  WinnerMoment(platform::Component& owner, Hooks hooks) : owner_(owner), hooks_(std::move(hooks)) {}

  // The period that ended at `period_end` is over; `player_in_it`: the player
  // held tickets in it. Only then is there a moment to wait for.
  void PeriodEnded(platform::UtcTime period_end, bool player_in_it);

  // A results list arrived. kShown: it holds the awaited draw and the popup is
  // up; kNotYet: a draw is awaited and the list does not hold it yet (asked
  // again later); kNotWaiting: no moment is awaited.
  enum class Seen { kNotWaiting, kShown, kNotYet };
  Seen ResultsArrived(const std::vector<std::string>& records);

  // The popup's button.
  void Close();
  bool waiting() const { return awaited_.has_value(); }

 private:
  platform::Task AskLater(double seconds, uint64_t round);

  platform::Component& owner_;
  Hooks hooks_;
  std::optional<platform::UtcTime> awaited_;
  int asks_left_ = 0;
  uint64_t round_ = 0;  // a later period's moment replaces an earlier one's asks
};

}  // namespace pd::draw
