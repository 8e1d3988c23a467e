#include "draw/winner_moment.h"

#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdio>

#include "platform/component.h"
#include "platform/engine.h"
#include "platform/scene_edit.h"
#include "session/data.h"
#include "session/web_reply.h"

namespace pd::draw {

namespace {
constexpr const char* kPopup = "Canvas_Winner";

std::string DayText(platform::UtcTime t) {
  using namespace std::chrono;
  const year_month_day day{floor<days>(t)};
  char text[16];
  std::snprintf(text, sizeof text, "%02u/%02u/%04d", static_cast<unsigned>(day.day()),
                static_cast<unsigned>(day.month()), static_cast<int>(day.year()));
  return text;
}
}  // namespace

std::optional<DecidedDraw> FindDecidedDraw(const std::vector<std::string>& records,
                                           platform::UtcTime period_end) {
  using namespace std::chrono;
  const std::string period =
      std::to_string(duration_cast<seconds>(period_end.time_since_epoch()).count());
  const std::string day = DayText(period_end);
  for (const std::string& record : records) {
    std::vector<std::string> fields = session::SplitListRecord(record);
    if (fields.size() < 5) continue;
    const bool match = fields.size() >= 8 ? fields[7] == period : fields[0] == day;
    if (!match) continue;
    DecidedDraw draw;
    draw.prize = fields[1];
    // Field 4 "1": the draw had no winner (nobody held a ticket).
    if (fields[4] != "1") draw.winner = wire::UrlDecode(fields[3]);
    return draw;
  }
  return std::nullopt;
}

WinnerLines WinnerText(const DecidedDraw& draw, const std::string& player_name) {
  if (draw.winner.empty()) return {"The draw is done", "Nobody won this draw."};
  if (!player_name.empty() && draw.winner == player_name)
    return {"You won!", "You won today's draw: " + draw.prize + " is yours."};
  return {"The draw is done",
          draw.winner + " won " + draw.prize + ".\nNot you this time: a new draw has begun."};
}

void WinnerMoment::PeriodEnded(platform::UtcTime period_end, bool player_in_it) {
  ++round_;
  if (!player_in_it) {
    awaited_.reset();
    return;
  }
  awaited_ = period_end;
  asks_left_ = kAsks;
  owner_.StartTask(AskLater(kFirstAskAfter, round_));
}

platform::Task WinnerMoment::AskLater(double seconds, uint64_t round) {
  co_await platform::WaitSeconds{seconds};
  if (round != round_ || !awaited_ || asks_left_ <= 0) co_return;
  --asks_left_;
  if (hooks_.request_results) hooks_.request_results();
}

WinnerMoment::Seen WinnerMoment::ResultsArrived(const std::vector<std::string>& records) {
  if (!awaited_) return Seen::kNotWaiting;
  std::optional<DecidedDraw> draw = FindDecidedDraw(records, *awaited_);
  if (!draw) {
    if (asks_left_ > 0) {
      owner_.StartTask(AskLater(kAskEvery, round_));
      return Seen::kNotYet;
    }
    // Asked often enough: the draw is left to the results panel.
    spdlog::info("draw: the results still hold no draw of the period just ended; not waited for");
    awaited_.reset();
    return Seen::kNotWaiting;
  }
  awaited_.reset();
  platform::Engine& engine = owner_.engine();
  const WinnerLines lines = WinnerText(*draw, session::Data::Instance().player.DisplayName);
  platform::SetText(engine, "Canvas_Winner_title", lines.title);
  platform::SetText(engine, "Winner_text", lines.body);
  platform::ShowCanvas(engine, kPopup, true);
  return Seen::kShown;
}

void WinnerMoment::Close() {
  platform::ShowCanvas(owner_.engine(), kPopup, false);
}

}  // namespace pd::draw
