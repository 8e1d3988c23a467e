// The results of past draws ("Canvas_Results"): from the game server's
// previous-winners message or, after a failed connection, from
// "/rodorEZ_results.php", kept in Library.leaderBoard for the rest of the run (the
// results are asked for until a list has arrived once). Rows
// ("Prefabs/PrizeHistory") under "Content_PrizeHistory", in record order.
//
// The main menu owns it and forwards showResults (after its tab reset),
// fetchResults and ResultArrive here; the request over the game server goes
// through net::CurrentGameLink. Main thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/task.h"

namespace pd::platform {
class Component;
}  // namespace pd::platform

namespace pd::lists {

// One shown row: field 0 and field 1 as sent, field 3 (the winner's name) decoded.
struct ResultRow {
  std::string first;      // field 0, the row's first text
  std::string name;       // field 3, its second text
  std::string third;      // field 1, its third text
  bool verified = false;  // the draw's seed matches the fingerprint shown before it
  friend bool operator==(const ResultRow&, const ResultRow&) = default;
};

// Whether a record's draw is verified (its fields split at '#').
using DrawCheck = std::function<bool(const std::vector<std::string>& fields)>;

// The rows of results records: a record shows only with at least five fields
// and a field 4 other than "1".
std::vector<ResultRow> ResultRows(const std::vector<std::string>& records,
                                  const DrawCheck& verified = {});

// The row's fourth text, when its template has one, for a verified draw.
inline constexpr std::string_view kVerifiedText = "\u2713 verified";

// The draw of a results row in the player's own time, under its date: the
// row's first field is the draw's day in UTC ("23/12/2026", as the reference
// back end sends it; the draw is at 12:00 UTC that day), and `to_local` turns a
// UTC instant into the player's. "17:30 your time", with the player's own date
// in front when it differs ("24/12/2026 01:30 your time"); nullopt for a first
// field that is not such a date, which the row then shows alone.
std::optional<std::string> DrawTimeLocalText(
    std::string_view utc_day, const std::function<platform::UtcTime(platform::UtcTime)>& to_local);

// Shown in "Results_Empty" when no record gives a row.
inline constexpr std::string_view kNoDrawsText = "No draws yet";

class PrizeResults {
 public:
  struct Hooks {
    std::function<void()> retry_fetch;  // the owner's retry of "fetchResults" after a failure
    DrawCheck verified;                 // the draw's fingerprint (src/draw/)
  };
  // `owner` runs the web task and reaches the scene; valid from its Awake on.
  PrizeResults(platform::Component& owner, Hooks hooks) : owner_(owner), hooks_(std::move(hooks)) {}

  // The Results tab's own step: the kept list at once when it holds a record,
  // else a request (over the web after a failed connection).
  void Show();
  // fetchResults: waits a frame, posts to "/rodorEZ_results.php", keeps the
  // records in Library.leaderBoard and raises Library.leaderBoardArrived (the
  // poll then builds the rows). A connection error or an empty body restarts it.
  platform::Task Fetch();
  // ResultArrive: the rows from Library.leaderBoard, then "Canvas_Results" shown.
  void Arrive();

 private:
  platform::Component& owner_;
  Hooks hooks_;
};

}  // namespace pd::lists
