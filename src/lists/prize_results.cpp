#include "lists/prize_results.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdio>

#include "net/game_link.h"
#include "platform/engine.h"
#include "platform/scene_edit.h"
#include "session/library.h"
#include "session/web_reply.h"
#include "wire/list_bounds.h"

namespace pd::lists {

using session::FindLibrary;
using session::IsRetryOutcome;
using session::Library;
using session::SplitListRecord;
using session::SplitRecords;

namespace {

constexpr std::string_view kResultsPath = "/rodorEZ_results.php";
constexpr std::string_view kRowPrefab = "Prefabs/PrizeHistory";

}  // namespace

std::vector<ResultRow> ResultRows(const std::vector<std::string>& records,
                                  const DrawCheck& verified) {
  std::vector<ResultRow> rows;
  for (const std::string& record : records) {
    if (rows.size() == wire::kResultsRecords) break;  // the latest draws are kept
    std::vector<std::string> fields = SplitListRecord(record);
    if (fields.size() < 5 || fields[4] == "1") continue;
    rows.push_back(
        ResultRow{fields[0], wire::UrlDecode(fields[3]), fields[1], verified && verified(fields)});
  }
  return rows;
}

std::optional<std::string> DrawTimeLocalText(
    std::string_view utc_day, const std::function<platform::UtcTime(platform::UtcTime)>& to_local) {
  using namespace std::chrono;
  unsigned d = 0, m = 0;
  int y = 0;
  char tail = 0;
  std::string text(utc_day);
  if (text.size() != 10 || std::sscanf(text.c_str(), "%2u/%2u/%4d%c", &d, &m, &y, &tail) != 3)
    return std::nullopt;
  year_month_day day{year{y}, month{m}, std::chrono::day{d}};
  if (!day.ok()) return std::nullopt;
  platform::UtcTime draw = time_point_cast<microseconds>(sys_days{day} + hours{12});
  platform::UtcTime local = to_local(draw);
  std::string line = platform::ClockText(local) + " your time";
  year_month_day local_day{floor<days>(local)};
  if (local_day == day) return line;
  char date[16];
  std::snprintf(date, sizeof date, "%02u/%02u/%04d ", static_cast<unsigned>(local_day.day()),
                static_cast<unsigned>(local_day.month()), static_cast<int>(local_day.year()));
  return date + line;
}

void PrizeResults::Show() {
  Library* lib = FindLibrary(owner_.engine());
  if (!lib) {
    spdlog::error("results: no shared state; nothing to show");
    return;
  }
  // A list that held no draw at all (";" from a service with no draws yet) is
  // no answer to keep for the run: it is asked for again.
  const bool kept =
      std::any_of(lib->leaderBoard.begin(), lib->leaderBoard.end(),
                  [](const std::string& r) { return SplitListRecord(r).size() >= 5; });
  if (kept) {
    Arrive();
  } else if (lib->failed_to_connect_to_server) {
    owner_.StartTask(Fetch());
  } else if (const net::GameLink& link = net::CurrentGameLink(); link.fetch_results) {
    link.fetch_results();
  }
}

platform::Task PrizeResults::Fetch() {
  co_await platform::NextFrame();
  std::string url = owner_.engine().settings().web_base_url + std::string(kResultsPath);
  platform::WebResult reply = co_await owner_.engine().web().Post(url, wire::Form{});
  if (IsRetryOutcome(reply)) {
    if (hooks_.retry_fetch) hooks_.retry_fetch();
    co_return;
  }
  Library* lib = FindLibrary(owner_.engine());
  if (!lib) co_return;
  // The latest draws come first; a longer reply keeps those (the rest is not
  // even split).
  lib->leaderBoard = SplitRecords(reply.body, wire::kResultsRecords);
  lib->leaderBoardArrived = true;
}

void PrizeResults::Arrive() {
  Library* lib = FindLibrary(owner_.engine());
  platform::Element* content = owner_.engine().Find("Content_PrizeHistory");
  if (!lib || !content) {
    spdlog::warn("results: no shared state or no Content_PrizeHistory; nothing built");
    return;
  }
  platform::ClearList(owner_.engine(), *content);
  std::vector<ResultRow> rows = ResultRows(lib->leaderBoard, hooks_.verified);
  for (const ResultRow& r : rows) {
    platform::Element* row = platform::AddRow(owner_.engine(), *content, kRowPrefab);
    if (!row) break;  // logged; the other rows would fail alike
    std::vector<platform::TextFacet*> texts = platform::RowTexts(*row, 3);
    if (texts.empty()) continue;  // logged
    texts[0]->text = r.first;
    texts[1]->text = r.name;
    texts[2]->text = r.third;
    if (platform::Element* local = row->FindDescendant("PrizeHistory_local");
        local && local->text) {
      const platform::Clock& clock = owner_.engine().clock();
      local->text->text = DrawTimeLocalText(r.first, [&](platform::UtcTime t) {
                            return clock.ToLocal(t);
                          }).value_or("");
    }
    if (platform::Element* mark = row->FindDescendant("PrizeHistory_verified");
        mark && mark->text) {
      mark->text->text = r.verified ? kVerifiedText : "";
    }
  }
  platform::SetText(owner_.engine(), "Results_Empty", rows.empty() ? kNoDrawsText : "",
                    platform::Quiet::kYes);
  platform::ShowCanvas(owner_.engine(), "Canvas_Results", true);
}

}  // namespace pd::lists
