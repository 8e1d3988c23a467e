// MainMenu's registration, the operations it binds for scene controls, and retry
// by name. The behaviour lives in the other main_menu_*.cpp files and in the
// areas' own types.
#include "menu/main_menu.h"

#include <array>
#include <string>

#include <spdlog/spdlog.h>

#include "net/game_link.h"
#include "platform/engine.h"
#include "session/library.h"

namespace pd::menu {

// Ties the menu to names: the constructor fills one table with the operations scene controls call
// and another, retries_, with tasks that can be started again. Awake then connects the areas to
// the scene and sets the starting times. A failed request comes back through RetryAfterFailure or
// RetryAfterFailure2 into ScheduleRetry, which keeps one waiting restart per request and text.
// When its wait is over, RestartAfter goes through retry or retry2 to the table, which makes a new
// task.
PD_REGISTER_COMPONENT(MainMenu, "MainMenu");

// The areas built here take hooks that reach back into the menu through `this`, while the others
// are built by their initialisers in the header. draw_fingerprint_ is declared before
// prize_results_, so it already exists when the hook that uses it is handed over.
MainMenu::MainMenu()
    : chat_feed_(*this,
                 {.show_chat = [this] { ShowChatPanel(); },
                  .chat_on_screen =
                      [this] {
                        // A scene without this focus button counts as having the chat on screen;
                        // otherwise the button's active state decides.
                        platform::Element* focus = SceneField("Button_Chat_Focus");
                        return !focus || focus->active_self();
                      },
                  .retry_fetch =
                      [this](const std::string& text) { RetryAfterFailure2("fetchChat", text); }}),
      ticket_leaderboard_(*this,
                          {.retry_fetch = [this] { RetryAfterFailure("fetchLeaderboard"); }}),
      prize_results_(*this, {.retry_fetch = [this] { RetryAfterFailure("fetchResults"); },
                             .verified =
                                 [this](const std::vector<std::string>& fields) {
                                   return draw_fingerprint_.Verified(fields);
                                 }}) {
  RegisterOperations();
  RegisterOptionsOperations();
  // Each entry is a function that makes a task, not a task itself, because a finished coroutine
  // cannot be run again.
  retries_.Add("GetInitialData", [this] { return GetInitialData(); });
  retries_.Add("fetchSudoku", [this] { return fetchSudoku(); });
  retries_.Add("submitSudoku", [this] { return submitSudoku(); });
  retries_.Add("fetchLeaderboard", [this] { return fetchLeaderboard(); });
  retries_.Add("fetchResults", [this] { return fetchResults(); });
  // The text is taken by value and moved on into the task, so a restart does not depend on the
  // caller's string.
  retries_.Add2("fetchChat", [this](std::string text) { return fetchChat(std::move(text)); });
}

void MainMenu::RegisterOperations() {
  // The operations scene controls call by name.
  Bind("hideAll", [this] { hideAll(); });
  Bind("showNews", [this] { showNews(); });
  Bind("showChat", [this] { showChat(); });
  Bind("showTickets", [this] { showTickets(); });
  Bind("showReferrals", [this] { showReferrals(); });
  Bind("showResults", [this] { showResults(); });
  Bind("showOptions", [this] { showOptions(); });
  Bind("showTicketLeaderboard", [this] { showTicketLeaderboard(); });
  Bind("closeAdInterrupted", [this] { closeAdInterrupted(); });
  Bind("showLoading", [this] { showLoading(); });
  Bind("hideLoading", [this] { hideLoading(); });
  Bind("backToTitlescreen", [this] { backToTitlescreen(); });
  Bind("update_advert_display", [this] { update_advert_display(); });
  Bind("startTimerCountdown", [this] { startTimerCountdown(); });
  Bind("onMusicVolumeChange", [this] { onMusicVolumeChange(); });
  Bind("onSFXVolumeChange", [this] { onSFXVolumeChange(); });
  Bind("banner_initialise", [this] { banner_initialise(); });
  Bind("place_banner", [this] { place_banner(); });
  Bind("banner_refresh_check", [this] { banner_refresh_check(); });
  // The control supplies the text here: the name of the task to start, which must be one that
  // retries_ knows.
  BindWithText("checkConnection", [this](const std::string& name) { checkConnection(name); });
  // The daily puzzles.
  Bind("fetchSudoku", [this] { StartTask(fetchSudoku()); });
  Bind("showSudokuEasy", [this] { showSudokuEasy(); });
  Bind("showSudokuMedium", [this] { showSudokuMedium(); });
  Bind("showSudokuHard", [this] { showSudokuHard(); });
  Bind("displaySudoku", [this] { displaySudoku(); });
  const std::array<void (MainMenu::*)(), 9> digits{
      &MainMenu::sudoku_1, &MainMenu::sudoku_2, &MainMenu::sudoku_3,
      &MainMenu::sudoku_4, &MainMenu::sudoku_5, &MainMenu::sudoku_6,
      &MainMenu::sudoku_7, &MainMenu::sudoku_8, &MainMenu::sudoku_9};
  // The index is one below the digit: d = 4 binds "sudoku_5" to digits[4], which is sudoku_5.
  for (size_t d = 0; d < digits.size(); ++d) {
    // `op` is copied into the lambda because `digits` is a local array, gone by the time a button
    // is pressed.
    Bind("sudoku_" + std::to_string(d + 1), [this, op = digits[d]] { (this->*op)(); });
  }
  Bind("sudoku_close_entry_panel", [this] { sudoku_close_entry_panel(); });
  Bind("sudoku_reset", [this] { sudoku_reset(); });
  Bind("sudoku_cancel_reset", [this] { sudoku_cancel_reset(); });
  Bind("sudoku_confirm_reset", [this] { sudoku_confirm_reset(); });
  Bind("sudoku_submit", [this] { sudoku_submit(); });
  Bind("close_sudoku_review", [this] { close_sudoku_review(); });
  Bind("ChatSend", [this] { ChatSend(); });
  BindWithText("resendChat", [this](const std::string& text) { resendChat(text); });
  Bind("closeReportBox", [this] { closeReportBox(); });
  Bind("reportChat", [this] { reportChat(); });
  Bind("blockUser", [this] { blockUser(); });
  Bind("deleteChat", [this] { deleteChat(); });
  Bind("banUser", [this] { banUser(); });
  Bind("confirmBan", [this] { confirmBan(); });
  Bind("cancelBan", [this] { cancelBan(); });
  Bind("closeLeaderboard", [this] { closeLeaderboard(); });
  Bind("copy_ref_code", [this] { copy_ref_code(); });
  Bind("closeWinner", [this] { closeWinner(); });
}

void MainMenu::Awake() {
  // Creation step. The first tick is due no earlier than now: a controller that
  // comes up while the countdown flag is still set from an earlier visit must not
  // replay every second since the engine started.
  countdown_prize_time_elapsed = static_cast<float>(engine().clock().time());
  banner_initialise();
  // The ranking views take the menu's two lists, the board's cells their taps'
  // target and the advert awards their way to the display, from here on.
  ranking_views_.Connect();
  cell_entry_.ConnectSquares();
  award_display_hook_.Attach(*this);
  showLoading();
  // The banner's refresh check is handed this time, so it starts from the menu's creation and not
  // from the zero value.
  persona_timer = engine().clock().utc_now();
  web_watch_.Attach();
}

// Starts a new run of the named task at once; the waiting is done beforehand in RestartAfter.
void MainMenu::retry(const std::string& function) {
  if (!retries_.Restart(*this, function)) {
    spdlog::debug("MainMenu.retry: no task named '{}'", function);
  }
}

void MainMenu::retry2(const std::string& function, const std::string& variable) {
  if (!retries_.Restart2(*this, function, variable)) {
    spdlog::debug("MainMenu.retry2: no task named '{}'", function);
  }
}

void MainMenu::RetryAfterFailure(const std::string& function) {
  ScheduleRetry(function, std::nullopt);
}

void MainMenu::RetryAfterFailure2(const std::string& function, const std::string& variable) {
  ScheduleRetry(function, variable);
}

// Both failure paths meet here; `variable` is empty for a request without a text, which is not the
// same as a request whose text is "".
void MainMenu::ScheduleRetry(const std::string& function, std::optional<std::string> variable) {
  const double wait = web_watch_.Failed(function);
  // The line break keeps name and text apart: "fetchChat" with "hi" gives "fetchChat\nhi", so two
  // different messages wait side by side while a repeat of one finds its own entry.
  const std::string key = variable ? function + '\n' + *variable : function;
  auto it = waiting_retries_.find(key);
  // Without the cancel, the earlier restart would still fire and the same request would go out
  // twice.
  if (it != waiting_retries_.end()) CancelTask(it->second);
  // Finished restarts leave their entries; the map holds one per request and text.
  std::erase_if(waiting_retries_, [](const auto& entry) { return entry.second.done(); });
  // `variable` is moved away here, so the key has to be built before this line.
  waiting_retries_[key] = StartTask(RestartAfter(function, std::move(variable), wait));
}

// The parameters are values, not references: the coroutine is still suspended after ScheduleRetry
// has returned and its arguments are gone.
platform::Task MainMenu::RestartAfter(std::string function, std::optional<std::string> variable,
                                      double wait) {
  co_await platform::WaitSeconds{wait};
  if (variable) {
    retry2(function, *variable);
  } else {
    retry(function);
  }
}

}  // namespace pd::menu
