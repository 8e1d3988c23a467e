// MainMenu polls and timers: the fixed-step poll that turns the shared state's
// mailbox flags into screen work, the frame step, the focus handler and the
// season countdown with the prize pool texts.
#include <chrono>

#include <spdlog/spdlog.h>

#include <utility>
#include <vector>

#include "menu/main_menu.h"
#include "platform/engine.h"
#include "platform/scene_edit.h"
#include "session/data.h"
#include "session/library.h"
#include "session/number_format.h"

namespace pd::menu {

using session::Data;
using session::Library;
using session::TakePositive;

void MainMenu::FixedUpdate() {
  Library* lib = library;
  if (!lib) return;
  // Every check runs at every step, in this order. A scene load requested here
  // happens at the end of the loop iteration, so the later checks still run.
  // Each mailbox is taken with one exchange, so a raise that lands meanwhile is
  // kept for the next step.

  // 1. The server logged the player out.
  if (lib->INACTIVITY_DISCONNECT.Take()) engine().LoadScene("Titlescreen");
  // 2. Version refused: the title screen asks for an update.
  if (lib->versionMissmatch.Take()) {
    lib->versionMissmatchMain = true;
    engine().LoadScene("Titlescreen");
  }
  // 3. The player's data arrived over the link.
  if (lib->initial_data.Take()) data_loaded();
  // 4. Banner replacement.
  banner_refresh_check();
  // 5. Results list.
  if (lib->leaderBoardArrived.Take()) ResultsListArrived();
  // 6. Ticket leaderboard.
  if (lib->ticketBoardArrived.Take()) leaderboardArrive();
  // 7. Whole chat feed. It runs before the single message, so that a message
  // arriving in the same step ends on top of the new feed.
  if (lib->chat_messages_arrived.Take()) ChatArrive();
  // 8. One new chat message.
  if (lib->chat_message_arrived.Take()) ChatMessageArrive();
  // 9. A chat message removed by the server; 0 or below means none. Every id
  // that came since the last step is removed, not only the newest.
  if (int reported = TakePositive(lib->chat_reported)) {
    std::vector<int> ids = std::exchange(lib->chat_reported_backlog, {});
    if (ids.empty()) ids.push_back(reported);
    for (int id : ids) deleteMessage(id);
  }
  // 10. Account deleted: the final panel, at every step for the rest of the scene
  // (the flag is never cleared).
  if (lib->account_delete) platform::ShowCanvas(engine(), "Canvas_AccountDeleted", true);
  // 11. Season countdown.
  CountdownTick();
  // The game-server link: offline while it is down, back online once reopened.
  link_watch_.Step();
  // The web service: "Back online" goes after its moment.
  web_watch_.Step();
  // 12. Status line.
  if (!lib->debug_text.empty()) {
    platform::SetText(engine(), "error_text", lib->debug_text);
    lib->debug_text.clear();
  }
  // The ticket-count update needs no screen work of its own; its flag is only
  // taken down, so that a later reader sees one fresh update.
  lib->update_received.Take();
}

void MainMenu::CountdownTick() {
  if (!library->countdown_prize_timer) return;
  // Compared as the float the due time is kept in: a double game time can lie just
  // below its own float copy, which would skip the first tick of the step.
  if (static_cast<float>(engine().clock().time()) < countdown_prize_time_elapsed) return;
  // One tick a second of game time, at most one per step. The time left is read
  // from the clock at each tick rather than counted down: counting drifts from
  // the clock and shows a second less than is left, so that every recomputation
  // (a focus gain) made the countdown jump.
  countdown_prize_time_elapsed += 1.0f;
  platform::UtcTime now = engine().clock().utc_now();
  if (season_end == platform::UtcTime{}) {
    // A controller that comes up with the flag still set from an earlier visit.
    season_end = menu::SeasonEnd(now);
    WriteDrawTime(season_end);
  } else if (now >= season_end) {
    // The season is over: count down to the next one instead of counting up
    // past zero.
    SeasonPassed(now);
  }
  difference = std::chrono::duration_cast<menu::Ticks>(season_end - now);
  library->updating_on_server = false;
  WriteCountdown();
}

void MainMenu::SeasonPassed(platform::UtcTime now) {
  const platform::UtcTime ended = season_end;
  season_end = menu::SeasonEnd(now);
  WriteDrawTime(season_end);
  PeriodChanged(ended);
}

void MainMenu::WriteCountdown() {
  std::string text = menu::FormatCountdown(difference);
  platform::SetText(engine(), "season_ends1", text);
  platform::SetText(engine(), "season_ends2", text);
}

void MainMenu::WriteDrawTime(platform::UtcTime season_end) {
  const platform::Clock& clock = engine().clock();
  platform::SetText(engine(), "draw_time_local",
                    menu::FormatDrawTimes(season_end, clock.ToLocal(season_end), clock.local_now()),
                    platform::Quiet::kYes);
}

void MainMenu::startTimerCountdown() {
  // The clock is read twice: once for the season end, once for the time left.
  platform::UtcTime first = engine().clock().utc_now();
  const platform::UtcTime previous_end = season_end;
  season_end = menu::SeasonEnd(first);
  WriteDrawTime(season_end);
  platform::UtcTime second = engine().clock().utc_now();
  difference = std::chrono::duration_cast<menu::Ticks>(season_end - second);
  std::string text = menu::FormatCountdown(difference);
  bool written = platform::SetText(engine(), "season_ends1", text);
  written = platform::SetText(engine(), "season_ends2", text) && written;
  if (!written) {
    platform::SetText(engine(), "season_ends1", "error", platform::Quiet::kYes);
    platform::SetText(engine(), "season_ends2", "error", platform::Quiet::kYes);
  }
  // Back after noon (a focus gain): the period changed while the app was away.
  if (previous_end != platform::UtcTime{} && season_end > previous_end) PeriodChanged(previous_end);
  // In pounds, as the results show the prizes ("£100").
  std::string prize = "\u00A3" + session::FormatN0(Data::Instance().prize_money);
  platform::SetText(engine(), "prize_money1", prize);
  platform::SetText(engine(), "prize_money2", prize);

  countdown_prize_time_elapsed = static_cast<float>(engine().clock().time());
  if (library) library->countdown_prize_timer = true;
}

void MainMenu::Update() {
  if (engine().input().GetKeyDown(platform::Key::kReturn)) {
    platform::Element* chat = engine().Find("Canvas_Chat");
    if (chat && chat->canvas && chat->canvas->enabled) ChatSend();
  }
  // The puzzle board's keys (digits, erase, arrows), while the board is shown.
  cell_entry_.Update();
  if (library && library->device_error.Take()) {
    library->device_error_main = true;
    engine().LoadScene("Titlescreen");
  }
}

void MainMenu::OnApplicationFocus(bool hasFocus) {
  if (!intitial_data_loaded) return;
  if (hasFocus) {
    // Recomputed from the clock after any time spent in the background.
    startTimerCountdown();
  } else if (Data::Instance().player.audio_active) {
    showAdInterrupted();
  }
}

void MainMenu::showAdInterrupted() {
  Data::Instance().player.focus_lost_during_advert = true;
  platform::ShowCanvas(engine(), "Canvas_audio_disturbed", true);
}

void MainMenu::closeAdInterrupted() {
  platform::ShowCanvas(engine(), "Canvas_audio_disturbed", false);
}

}  // namespace pd::menu
