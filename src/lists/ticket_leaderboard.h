// The ticket leaderboard ("Canvas_TicketLeaderboard"): players ranked by tickets,
// from the game server's leaderboard message or, after a failed connection, from
// "/rodorEZ_leaderboard.php". Its rows ("Prefabs/TicketLeaders": rank, name,
// ticket figure) are built by the recyclable scroll view on
// "Content_TicketLeaderboard", which builds only the rows in view: a board of
// 10,000 players costs a screenful of rows. The player's own row is marked.
//
// The main menu owns it and forwards showTicketLeaderboard, fetchLeaderboard,
// leaderboardArrive and closeLeaderboard here; the request over the game server
// goes through net::CurrentGameLink. Main thread only.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/recyclable_scroll_view.h"
#include "platform/task.h"

namespace pd::platform {
class Component;
}  // namespace pd::platform

namespace pd::lists {

// One shown row: the rank (the record's 1-based position), the decoded name and
// the ticket figure as sent.
struct LeaderRow {
  std::string rank;
  std::string name;
  std::string figure;
  friend bool operator==(const LeaderRow&, const LeaderRow&) = default;
};

// The rows of leaderboard records "figure#name": a record with fewer than two
// fields shows no row but still counts in the ranks.
std::vector<LeaderRow> LeaderboardRows(const std::vector<std::string>& records);

// Shown in "TicketLeaderboard_Empty" when no record gives a row.
inline constexpr std::string_view kNoLeadersText = "No tickets yet";

class TicketLeaderboard : public platform::RecyclableScrollDataSource {
 public:
  struct Hooks {
    std::function<void()> retry_fetch;  // the owner's retry of "fetchLeaderboard" after a failure
  };
  // `owner` runs the web task and reaches the scene; valid from its Awake on.
  TicketLeaderboard(platform::Component& owner, Hooks hooks)
      : owner_(owner), hooks_(std::move(hooks)) {}

  // showTicketLeaderboard: asks for the board (over the web after a failed
  // connection, else over the game server) and hides the panel until it is built.
  void Show();
  // fetchLeaderboard: waits a frame, posts to "/rodorEZ_leaderboard.php" and
  // builds the rows from the reply. A connection error or an empty body restarts it.
  platform::Task Fetch();
  // leaderboardArrive: the rows from Library.ticketBoard.
  void Arrive();
  // closeLeaderboard.
  void Close();

  const std::vector<LeaderRow>& rows() const { return rows_; }

  int GetItemCount() override { return static_cast<int>(rows_.size()); }
  void SetCell(platform::Element& cell, int index) override;

 private:
  // The rows of `records` into the list, then the panel shown.
  void Build(const std::vector<std::string>& records);

  platform::Component& owner_;
  Hooks hooks_;
  std::vector<LeaderRow> rows_;
};

}  // namespace pd::lists
