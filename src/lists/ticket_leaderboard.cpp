/*
 * Requests the ticket leaderboard, turns its records into rows and serves those rows to a
 * recyclable scroll view. Show picks the web or the game server; the web reply goes through Fetch
 * and the server's list through Arrive, and both end in Build. Build replaces the shared rows_,
 * which GetItemCount and SetCell then read whenever the view needs a cell.
 */
#include "lists/ticket_leaderboard.h"

#include <algorithm>

#include <spdlog/spdlog.h>

#include "net/game_link.h"
#include "platform/engine.h"
#include "platform/scene_edit.h"
#include "session/data.h"
#include "session/library.h"
#include "session/web_reply.h"
#include "wire/list_bounds.h"

namespace pd::lists {

using session::Data;
using session::FindLibrary;
using session::IsRetryOutcome;
using session::Library;
using session::SplitListRecord;
using session::SplitRecords;

namespace {

constexpr std::string_view kLeaderboardPath = "/rodorEZ_leaderboard.php";
constexpr platform::Color kRowColor{0x27, 0x2A, 0x39, 255};
constexpr platform::Color kOwnRowColor{0x3A, 0x30, 0x12, 255};

}  // namespace

std::vector<LeaderRow> LeaderboardRows(const std::vector<std::string>& records) {
  std::vector<LeaderRow> rows;
  // The leading players come first; a longer board keeps those.
  const size_t kept = std::min(records.size(), wire::kLeaderboardRecords);
  rows.reserve(kept);
  // The rank comes from the record's position, not from the number of rows built: "50#A", "x",
  // "30#B" give ranks 1 and 3, since "x" has one field and is skipped.
  for (size_t i = 0; i < kept; ++i) {
    std::vector<std::string> fields = SplitListRecord(records[i]);
    if (fields.size() < 2) continue;
    rows.push_back(
        LeaderRow{std::to_string(i + 1), wire::UrlDecode(fields[1]), std::move(fields[0])});
  }
  return rows;
}

void TicketLeaderboard::Show() {
  Library* lib = FindLibrary(owner_.engine());
  // Without a Library the connection doesn't count as failed, so the request goes to the game
  // server if the link offers one.
  if (lib && lib->failed_to_connect_to_server) {
    owner_.StartTask(Fetch());
  } else if (const net::GameLink& link = net::CurrentGameLink(); link.fetch_leaderboard) {
    link.fetch_leaderboard();
  }
  platform::ShowCanvas(owner_.engine(), "Canvas_TicketLeaderboard", false);
}

platform::Task TicketLeaderboard::Fetch() {
  // Suspending first lets Show finish hiding the panel before a reply can build and show it.
  co_await platform::NextFrame();
  std::string url = owner_.engine().settings().web_base_url + std::string(kLeaderboardPath);
  platform::WebResult reply = co_await owner_.engine().web().Post(url, wire::Form{});
  // On a retry outcome nothing is built: the rows and the panel stay as they are, and the owner
  // decides when to fetch again.
  if (IsRetryOutcome(reply)) {
    if (hooks_.retry_fetch) hooks_.retry_fetch();
    co_return;
  }
  Build(SplitRecords(reply.body, wire::kLeaderboardRecords));
}

void TicketLeaderboard::Arrive() {
  Library* lib = FindLibrary(owner_.engine());
  if (!lib) return;
  Build(lib->ticketBoard);
}

void TicketLeaderboard::Close() {
  platform::ShowCanvas(owner_.engine(), "Canvas_TicketLeaderboard", false);
}

void TicketLeaderboard::Build(const std::vector<std::string>& records) {
  // The rows are replaced before the view gets its data source, so its count and cells come from
  // the new list.
  rows_ = LeaderboardRows(records);
  platform::Element* content = owner_.engine().Find("Content_TicketLeaderboard");
  auto* view = content ? content->GetComponent<platform::RecyclableScrollView>() : nullptr;
  if (!view) {
    spdlog::error(
        "leaderboard: the scene gives no Content_TicketLeaderboard with a recyclable scroll view");
  } else {
    view->SetDataSource(this);
  }
  // Judged by the rows and not the records, so a reply whose records all lack a name also shows
  // the text. It is cleared again once a row exists.
  platform::SetText(owner_.engine(), "TicketLeaderboard_Empty", rows_.empty() ? kNoLeadersText : "",
                    platform::Quiet::kYes);
  platform::ShowCanvas(owner_.engine(), "Canvas_TicketLeaderboard", true);
}

void TicketLeaderboard::SetCell(platform::Element& cell, int index) {
  if (index < 0 || index >= GetItemCount()) return;
  const LeaderRow& row = rows_[static_cast<size_t>(index)];
  // The indexes 0 to 2 below rely on RowTexts giving three texts whenever its result isn't empty.
  std::vector<platform::TextFacet*> texts = platform::RowTexts(cell, 3);
  if (texts.empty()) return;  // logged
  texts[0]->text = row.rank;
  texts[1]->text = row.name;
  texts[2]->text = row.figure;
  // The records carry names only, and names are unique: the player's row is the
  // one under their name. Cells are reused for other rows, so both looks are set.
  const bool own = !row.name.empty() && row.name == Data::Instance().player.DisplayName;
  // The mark is optional in the cell template; the background colour is set separately, so either
  // can be absent.
  if (platform::Element* mark = cell.FindDescendant("TicketLeaders_own")) mark->SetActive(own);
  if (cell.image) cell.image->color = own ? kOwnRowColor : kRowColor;
}

}  // namespace pd::lists
