// The main scene's controller (on the element "Main Camera"): brings the menu up
// with the player's data (over the game-server link, or from the web service when
// the link cannot be opened), turns the shared state's mailbox flags into screen
// work at every fixed step, runs the season countdown and switches the panels.
// Its own operations are defined in src/menu/: start-up in main_menu_startup.cpp,
// polls and timers in main_menu_timers.cpp, panels in main_menu_panels.cpp, the
// options panel's bindings in main_menu_options.cpp.
//
// How an area plugs in, the one way: the area's behaviour is a small type in its
// own folder and library (AdvertDisplay in src/ads/, VolumeSliders in src/audio/,
// the board's types in src/sudoku/), held here as a member and made with what it
// may use: this component (the engine, the scene fields, its tasks), a hooks
// struct for what it tells the menu (the chat feed brings its panel to the
// front), and, where it keeps state the menu holds under its own name, those
// fields by reference (sudoku::Owner: url, data, sudoku_active_difficulty, ...).
// No area includes this header. MainMenu calls an area downward through a
// one-line operation under the name that scenes, the retry table and other areas
// call (update_advert_display); it binds the name in RegisterOperations when a
// scene control calls it, and an area's task is added to retries(). The areas'
// own scene components are handed their target at Awake (the board's cells, the
// ranking views), and the advert awards, granted by handlers that outlive the
// scene, reach the display through the hook kept here (AwardDisplayHook). The
// game-server link is below every area (net::CurrentGameLink).
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ads/advert_display.h"
#include "ads/award_reporting.h"
#include "ads/banner.h"
#include "ads/gem_effect.h"
#include "audio/volume_sliders.h"
#include "chat/blocked_players.h"
#include "chat/chat_feed.h"
#include "draw/draw_fingerprint.h"
#include "draw/winner_moment.h"
#include "lists/prize_results.h"
#include "lists/ranking_lists.h"
#include "lists/referral_panel.h"
#include "lists/ticket_leaderboard.h"
#include "menu/link_watch.h"
#include "menu/options_panel.h"
#include "menu/season_countdown.h"
#include "menu/web_watch.h"
#include "platform/clock.h"
#include "platform/component.h"
#include "session/data.h"
#include "session/retry.h"
#include "sudoku/board_reset.h"
#include "sudoku/board_view.h"
#include "sudoku/cell_entry.h"
#include "sudoku/puzzle_fetch.h"
#include "sudoku/puzzle_submission.h"

namespace pd::session {
class Library;
}  // namespace pd::session

namespace pd::menu {

class MainMenu : public platform::Component {
 public:
  MainMenu();
  static constexpr std::string_view kTypeName = "MainMenu";
  std::string_view type_name() const override { return kTypeName; }

  // ---- Engine callbacks -------------------------------------------------------
  // Creation step: the areas' scene components handed what they use (the board's
  // cells, the ranking views, the awards' way to the display), banner SDK,
  // loading panel, banner timer.
  void Awake() override;
  // Start-up step, before the first frame (main_menu_startup.cpp).
  void Start() override;
  // The fixed-step poll (main_menu_timers.cpp).
  void FixedUpdate() override;
  // The frame step: Return in the chat, the puzzle board's keys, device refusal
  // (main_menu_timers.cpp).
  void Update() override;
  // Recomputes the countdown on return, marks an interrupted audio advert.
  void OnApplicationFocus(bool hasFocus) override;

  // ---- Start-up and initial data (main_menu_startup.cpp) ----------------------
  // Web fallback: the player's data from "/rodorEZ_data.php". Restarted by name.
  platform::Task GetInitialData();
  // The player's data arrived over the game-server link (called by the poll).
  void data_loaded();
  void showLoading();
  void hideLoading();
  // The data-error popup's way out: back to the title scene.
  void backToTitlescreen();
  // MD5 of the Android secure id "android_id" as 32 lowercase hex characters;
  // fails, saying why, when the bridge cannot give the id or the digest fails.
  Result<std::string> GetDeviceID();
  // Starts the task `name` (by the retry table) while the device reports any
  // network reachability; otherwise does nothing.
  void checkConnection(const std::string& name);
  // Retry by name: "GetInitialData", "fetchSudoku", "submitSudoku" (and the tasks
  // areas add to retries()).
  // Unknown names are ignored.
  void retry(const std::string& function);
  void retry2(const std::string& function, const std::string& variable);
  // What the menu's web requests do when they find no server: the same restart
  // by name, after the web watch's wait (0.25 s, doubling, at most 8 s between
  // attempts). A second failure of the same request (and text) replaces the
  // restart still waiting.
  void RetryAfterFailure(const std::string& function);
  void RetryAfterFailure2(const std::string& function, const std::string& variable);
  // Whether the game link or the web service is down (each shows the offline bar).
  bool link_offline() const { return link_watch_.offline(); }
  bool web_offline() const { return web_watch_.offline(); }

  // ---- Timers and live refresh (main_menu_timers.cpp) -------------------------
  void startTimerCountdown();
  void showAdInterrupted();
  void closeAdInterrupted();

  // ---- Panels, navigation, number texts (main_menu_panels.cpp) ----------------
  void hideAll();
  void showNews();
  void showChat();
  void showTickets();
  void showReferrals();
  void showResults();
  void showOptions();
  void showTicketLeaderboard();
  std::string format_numbers(double amount) const;
  std::string format_numbers_always_2_decimals(double amount) const;

  // ---- Areas, called downward ------------------------------------------------
  // The advert display (AdvertDisplay): remaining adverts, "VideoCount",
  // "AudioCount", "ticket_count" and the badges.
  void update_advert_display() { advert_display_.Refresh(); }
  // One reward gem showing `amount` (GemEffect), e.g. after a solved puzzle.
  void visualise_gem(int amount) { ads::VisualiseGem(engine(), std::to_string(amount)); }
  // The banner (BannerPlacement): the SDK at creation, a banner at start-up, the
  // replacement check at every fixed step.
  void banner_initialise() { banner_.Initialise(); }
  void place_banner() { banner_.Place(); }
  void banner_refresh_check() {
    banner_.RefreshCheck(persona_timer, session::Data::Instance().persona_reset_mins);
  }
  // The options panel's volume sliders (VolumeSliders).
  void onMusicVolumeChange() { volume_sliders_.MusicMoved(library); }
  void onSFXVolumeChange() { volume_sliders_.EffectsMoved(library); }
  // The options panel (OptionsPanel): the switch, the links, account deletion.
  void turn_on_notifications() { options_.TurnOnNotifications(); }
  void turn_off_notifications() { options_.TurnOffNotifications(); }
  void facebook_group() { options_.OpenLink(OptionsLink::kFacebookGroup); }
  void telegram() { options_.OpenLink(OptionsLink::kTelegram); }
  void discord() { options_.OpenLink(OptionsLink::kDiscord); }
  void facebook() { options_.OpenLink(OptionsLink::kFacebook); }
  void twitter() { options_.OpenLink(OptionsLink::kTwitter); }
  void more_games() { options_.OpenLink(OptionsLink::kMoreGames); }
  void privacy() { options_.OpenLink(OptionsLink::kPrivacy); }
  void terms() { options_.OpenLink(OptionsLink::kTerms); }
  void delete_account() { options_.ShowConfirmation(); }
  void options_cancel_delete_account() { options_.CancelConfirmation(); }
  void options_confirm_delete_account() { options_.Confirm(); }
  // The final deletion panel's way out: the title screen, whichever way the
  // deletion ended (the account deleted, or the session ended by a refusal).
  void closeAccountDeleted() { options_.CloseFinalPanel(); }
  // Restarted by retry2 with the same password.
  platform::Task deleteAccountCheckPassword(std::string password) {
    return options_.CheckPassword(std::move(password));
  }
  platform::Task deleteAccountDirect(std::string password) {
    return options_.DeleteDirect(std::move(password));
  }

  // ---- Daily puzzles (src/sudoku/), called downward ----------------------------
  // The period's puzzles, the difficulty buttons and the news panel. Restarted by
  // name; the start-up starts it with the request for the player's data over the
  // link (after the data over the web service), the News tab through
  // checkConnection("fetchSudoku").
  platform::Task fetchSudoku() { return puzzle_fetch_.Run(); }
  void showSudokuEasy() { sudoku_board_.Open("Easy"); }
  void showSudokuMedium() { sudoku_board_.Open("Medium"); }
  void showSudokuHard() { sudoku_board_.Open("Hard"); }
  void displaySudoku() { sudoku_board_.Display(); }
  // The digit buttons of the entry panel.
  void sudoku_1() { cell_entry_.Digit(1); }
  void sudoku_2() { cell_entry_.Digit(2); }
  void sudoku_3() { cell_entry_.Digit(3); }
  void sudoku_4() { cell_entry_.Digit(4); }
  void sudoku_5() { cell_entry_.Digit(5); }
  void sudoku_6() { cell_entry_.Digit(6); }
  void sudoku_7() { cell_entry_.Digit(7); }
  void sudoku_8() { cell_entry_.Digit(8); }
  void sudoku_9() { cell_entry_.Digit(9); }
  void sudoku_entry(int square, int value) { cell_entry_.Entry(square, value); }
  void sudoku_close_entry_panel() { cell_entry_.CloseEntryPanel(); }
  void sudoku_reset() { board_reset_.Ask(); }
  void sudoku_cancel_reset() { board_reset_.Cancel(); }
  void sudoku_confirm_reset() { board_reset_.Confirm(); }
  void sudoku_submit() { StartTask(submitSudoku()); }
  // Restarted by name after a failed exchange.
  platform::Task submitSudoku() { return puzzle_submission_.Run(); }
  void close_sudoku_review() { puzzle_submission_.CloseReview(); }
  // The chat feed (ChatFeed, src/chat/).
  void ChatSend() { chat_feed_.Send(); }
  // "not sent — tap to retry" on a message that could not go out.
  void resendChat(const std::string& text) { chat_feed_.Resend(text); }
  platform::Task fetchChat(std::string text_message) {
    return chat_feed_.Fetch(std::move(text_message));
  }
  void ChatArrive() { chat_feed_.Rebuild(); }
  void ChatMessageArrive() { chat_feed_.AddNewest(); }
  void deleteMessage(int chat_id) { chat_feed_.Remove(chat_id); }
  void closeReportBox() { chat_feed_.CloseReportBox(); }
  void reportChat() { chat_feed_.SendCommand(chat::kReportCommand); }
  void blockUser() { chat_feed_.SendCommand(chat::kBlockCommand); }
  void deleteChat() { chat_feed_.SendCommand(chat::kDeleteCommand); }
  // Ban asks first (Canvas_ConfirmBan); the ban goes out on confirmBan.
  void banUser() { chat_feed_.AskBan(); }
  void confirmBan() { chat_feed_.ConfirmBan(); }
  void cancelBan() { chat_feed_.CancelBan(); }
  // Options: the blocked players, each with its "Unblock" (chat/blocked_players.h).
  void showBlockedPlayers() { chat::ShowBlockedPlayers(engine()); }
  void closeBlockedPlayers();
  void unblockUser() { chat_feed_.Unblock(); }
  // Options: back to the title screen, the session forgotten.
  void signOut();
  chat::ChatFeed& chat_feed() { return chat_feed_; }

  // The ticket leaderboard, the results and the referral panel (src/lists/).
  platform::Task fetchLeaderboard() { return ticket_leaderboard_.Fetch(); }
  void leaderboardArrive() { ticket_leaderboard_.Arrive(); }
  void closeLeaderboard() { ticket_leaderboard_.Close(); }
  platform::Task fetchResults() { return prize_results_.Fetch(); }
  void ResultArrive() { prize_results_.Arrive(); }
  // The winner moment's popup button.
  void closeWinner() { winner_moment_.Close(); }
  void copy_ref_code() { referral_panel_.CopyLink(); }
  const lists::TicketLeaderboard& ticket_leaderboard() const { return ticket_leaderboard_; }

  // ---- State, public for the scene's other controllers and for tests ---------
  session::Library* library = nullptr;
  std::string url;
  std::vector<std::string> data;
  bool intitial_data_loaded = false;
  menu::Ticks difference{0};
  // The end of the season the countdown runs to: 12:00:00 UTC exactly. Zero
  // until the countdown first starts.
  platform::UtcTime season_end{};
  float countdown_prize_time_elapsed = 0;
  platform::UtcTime persona_timer{};
  // The board on screen: "Easy", "Medium" or "Hard"; empty until one is opened.
  std::string sudoku_active_difficulty;
  // The tapped cell, 1 to 81 in decimal; read by the digit buttons.
  std::string sudoku_active_square;
  // The ranking views' lists (RecycleScrollHandler, RecycleScrollHandlerPrevious,
  // handed them by ranking_views_): created empty, and nothing fills them.
  std::vector<lists::RankingInfo> rankingList;
  std::vector<lists::RankingInfo> oldRankingList;

  // Tests and areas register their tasks here (name -> fresh task).
  session::RetryTable& retries() { return retries_; }

 private:
  // The element a scene field names (tab buttons, badges, loading figure).
  platform::Element* SceneField(std::string_view name) const { return FieldRef(name); }
  // Writes `difference` to both countdown texts.
  void WriteCountdown();
  // Writes the draw's time in UTC and in the player's zone under the countdown.
  void WriteDrawTime(platform::UtcTime season_end);
  // Ticks the countdown once when it is due (poll check 11).
  void CountdownTick();
  // The season has ended at `now`: the countdown runs to the next one.
  void SeasonPassed(platform::UtcTime now);
  // A new period began (main_menu_period.cpp): the player's data are asked for
  // again (tickets, adverts left and solved puzzles are the new period's), the
  // results kept for the run are dropped, the fingerprint is fetched anew when
  // its panel shows, and the winner moment waits for the draw of the period
  // that ended at `ended`.
  void PeriodChanged(platform::UtcTime ended);
  // The results list, over the link or (after a failed connection) the web.
  void RequestResults();
  // Poll check 5: a results list arrived.
  void ResultsListArrived();
  // The start-up's connection step: opens the link off the main thread (the
  // loading panel keeps moving meanwhile) and, once the outcome is there, asks
  // for the data over the link or starts the web fallback.
  platform::Task OpenLinkThenLoad(std::string email);
  // Reads the reply of "/rodorEZ_data.php" and applies it; false when the task
  // must end without loading (title scene requested, or a malformed reply).
  bool ApplyInitialData(const std::string& body);
  // The first-login reset of the 243 puzzle progress keys.
  void FirstLoginReset();
  // The end of loading shared by both paths: panel hidden, flag set, advert
  // handlers started (by name, on their own elements), display refreshed.
  void FinishLoading();
  // Starts the puzzle fetch (once) beside the request for the player's data over
  // the link, or at the end of loading over the web service: the first screen is
  // News, and over the link its puzzles then need no round of their own after
  // the data.
  void FetchPuzzlesWithTheData();
  // Highlights one tab: its normal button off, its focus button on.
  void Highlight(std::string_view tab);
  // The chat tab's panel to the front with its tab highlighted (showChat without
  // asking for the feed; the feed's arrival calls it).
  void ShowChatPanel();
  void RegisterOperations();
  // The options panel's bindings and retries (main_menu_options.cpp).
  void RegisterOptionsOperations();

  session::RetryTable retries_;
  bool puzzles_asked_with_data_ = false;  // FetchPuzzlesWithTheData ran
  ads::AdvertDisplay advert_display_{*this};
  // How the advert handlers' awards refresh the display while this menu is up.
  ads::AwardDisplayHook award_display_hook_{[this] { update_advert_display(); }};
  ads::BannerPlacement banner_{*this};
  audio::VolumeSliders volume_sliders_{*this};
  // What the board's types are handed: this menu's fields and steps.
  sudoku::Owner sudoku_owner_{
      .component = *this,
      .url = url,
      .data = data,
      .sudoku_active_difficulty = sudoku_active_difficulty,
      .sudoku_active_square = sudoku_active_square,
      .library = library,
      .hooks = {.retry = [this](const std::string& name) { RetryAfterFailure(name); },
                .show_news = [this] { showNews(); },
                .news_on_screen =
                    [this] {
                      platform::Element* focus = SceneField("Button_News_Focus");
                      return !focus || focus->active_self();
                    },
                .visualise_gem = [this](int amount) { visualise_gem(amount); },
                .update_advert_display = [this] { update_advert_display(); }}};
  sudoku::PuzzleFetch puzzle_fetch_{sudoku_owner_};
  sudoku::BoardView sudoku_board_{sudoku_owner_};
  sudoku::CellEntry cell_entry_{sudoku_owner_, sudoku_board_};
  sudoku::BoardReset board_reset_{sudoku_owner_, sudoku_board_};
  sudoku::PuzzleSubmission puzzle_submission_{sudoku_owner_};
  chat::ChatFeed chat_feed_;
  lists::TicketLeaderboard ticket_leaderboard_;
  draw::DrawFingerprint draw_fingerprint_{*this};
  lists::PrizeResults prize_results_;
  draw::WinnerMoment winner_moment_{*this, {.request_results = [this] { RequestResults(); }}};
  lists::ReferralPanel referral_panel_{*this};
  lists::RankingViews ranking_views_{
      *this, rankingList, oldRankingList, {.hide_loading = [this] { hideLoading(); }}};
  OptionsPanel options_{*this};
  LinkWatch link_watch_{*this};
  WebWatch web_watch_{*this};
  // The restarts waiting after a failure, by request name (and text).
  std::map<std::string, platform::TaskHandle> waiting_retries_;
  void ScheduleRetry(const std::string& function, std::optional<std::string> variable);
  platform::Task RestartAfter(std::string function, std::optional<std::string> variable,
                              double wait);
};

}  // namespace pd::menu
