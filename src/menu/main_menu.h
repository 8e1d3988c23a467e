// The main scene's controller (on the element "Main Camera"): brings the menu up
// with the player's data (over the game-server link, or from the web service when
// the link cannot be opened), turns the shared state's mailbox flags into screen
// work at every fixed step, runs the season countdown and switches the panels.
// Its own operations are defined in src/menu/: start-up in main_menu_startup.cpp,
// polls and timers in main_menu_timers.cpp, panels in main_menu_panels.cpp, the
// options panel's bindings in main_menu_options.cpp.
//
// How an area plugs in: the area's behaviour is a small type in its own folder
// (AdvertDisplay in src/ads/, VolumeSliders in src/audio/, the board's types in
// src/sudoku/), made with the
// controller it serves and held here as a member. MainMenu calls it downward
// through a one-line operation under the product's name (update_advert_display),
// because scenes, the retry table and other areas call that name; it binds the
// name in RegisterOperations when a scene control calls it, and an area's task is
// added to retries(). An operation that is not built yet is neither declared nor
// bound: the poll and start-up call it by name (Component::Call), and that call,
// like a scene binding to it, logs "no operation" until its area lands. An area
// that needs its owner back (the chat feed brings its panel to the front) or the
// game-server link is handed small hooks, made in the constructor.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ads/advert_display.h"
#include "ads/banner.h"
#include "ads/gem_effect.h"
#include "audio/volume_sliders.h"
#include "chat/chat_feed.h"
#include "chat/ranking_lists.h"
#include "draw/draw_fingerprint.h"
#include "lists/prize_results.h"
#include "lists/referral_panel.h"
#include "lists/ticket_leaderboard.h"
#include "menu/options_panel.h"
#include "menu/season_countdown.h"
#include "platform/clock.h"
#include "platform/component.h"
#include "session/data.h"
#include "session/retry.h"
#include "sudoku/board_reset.h"
#include "sudoku/board_view.h"
#include "sudoku/cell_entry.h"
#include "sudoku/puzzle_fetch.h"
#include "sudoku/puzzle_submission.h"

namespace pd {

class Library;

// What the start-up needs of the game-server link. Production forwards to
// NetworkingManager::Instance(); tests that run no game server script it
// (SetMenuLinkForTest), so that the menu's own tests need no sockets.
struct MenuLink {
  std::function<bool()> is_connected;  // the link reports the state Connected
  // Starts opening the link without blocking; `done` gets the outcome on the main
  // thread, later or at once (false on failure or while an attempt is in progress).
  std::function<void(std::function<void(bool)> done)> connect;
  std::function<void(const std::string& email)> get_initial_data;  // SET_NAME
  // The chat and list requests; a test link may leave them empty (nothing sent).
  std::function<void(const std::string& text)> send_chat;  // SEND_CHAT
  std::function<void()> fetch_chat;                        // FETCH_CHAT
  std::function<void()> fetch_leaderboard;                 // LEADERBOARD
  std::function<void()> fetch_results;                     // PREVIOUS_WINNERS
  std::function<void()> delete_account;  // DELETE_ACCOUNT (NetworkingManager.DeleteAccount)
};

// The link in use: the test override when one is set, else the production link.
const MenuLink& CurrentMenuLink();

class MainMenu : public platform::Component {
 public:
  MainMenu();
  static constexpr std::string_view kTypeName = "MainMenu";
  std::string_view type_name() const override { return kTypeName; }

  // The link the start-up uses. nullopt restores the production link.
  static void SetMenuLinkForTest(std::optional<MenuLink> link);

  // ---- Engine callbacks -------------------------------------------------------
  // Creation step: banner SDK, loading panel, banner timer.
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
  // MD5 of the Android secure id "android_id"; nullopt when the lookup fails.
  std::optional<std::string> GetDeviceID();
  // Starts the task `name` (by the retry table) while the device reports any
  // network reachability; otherwise does nothing.
  void checkConnection(const std::string& name);
  // Retry by name: "GetInitialData", "fetchSudoku", "submitSudoku" (and the tasks
  // areas add to retries()).
  // Unknown names are ignored.
  void retry(const std::string& function);
  void retry2(const std::string& function, const std::string& variable);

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
  void visualise_gem(int amount) { VisualiseGem(engine(), std::to_string(amount)); }
  // The banner (BannerPlacement): the SDK at creation, a banner at start-up, the
  // replacement check at every fixed step.
  void banner_initialise() { banner_.Initialise(); }
  void place_banner() { banner_.Place(); }
  void banner_refresh_check() {
    banner_.RefreshCheck(persona_timer, Data::Instance().persona_reset_mins);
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
  // Restarted by retry2 with the same password.
  platform::Task deleteAccountCheckPassword(std::string password) {
    return options_.CheckPassword(std::move(password));
  }
  platform::Task deleteAccountDirect(std::string password) {
    return options_.DeleteDirect(std::move(password));
  }

  // ---- Daily puzzles (src/sudoku/), called downward ----------------------------
  // The period's puzzles, the difficulty buttons and the news panel. Restarted by
  // name; the News tab starts it through checkConnection("fetchSudoku").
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
  // The cells' SudokuSquare components hand their taps here.
  sudoku::CellEntry& sudoku_cells() { return cell_entry_; }
  // The chat feed (ChatFeed, src/chat/).
  void ChatSend() { chat_feed_.Send(); }
  platform::Task fetchChat(std::string text_message) {
    return chat_feed_.Fetch(std::move(text_message));
  }
  void ChatArrive() { chat_feed_.Rebuild(); }
  void ChatMessageArrive() { chat_feed_.AddNewest(); }
  void deleteMessage(int chat_id) { chat_feed_.Remove(chat_id); }
  void closeReportBox() { chat_feed_.CloseReportBox(); }
  void reportChat() { chat_feed_.SendCommand(kReportCommand); }
  void blockUser() { chat_feed_.SendCommand(kBlockCommand); }
  void deleteChat() { chat_feed_.SendCommand(kDeleteCommand); }
  void banUser() { chat_feed_.SendCommand(kBanCommand); }
  ChatFeed& chat_feed() { return chat_feed_; }

  // The ticket leaderboard, the results and the referral panel (src/lists/).
  platform::Task fetchLeaderboard() { return ticket_leaderboard_.Fetch(); }
  void leaderboardArrive() { ticket_leaderboard_.Arrive(); }
  void closeLeaderboard() { ticket_leaderboard_.Close(); }
  platform::Task fetchResults() { return prize_results_.Fetch(); }
  void ResultArrive() { prize_results_.Arrive(); }
  void copy_ref_code() { referral_panel_.CopyLink(); }
  const TicketLeaderboard& ticket_leaderboard() const { return ticket_leaderboard_; }

  // ---- State, public for the scene's other controllers and for tests ---------
  Library* library = nullptr;
  std::string url;
  std::vector<std::string> data;
  bool intitial_data_loaded = false;
  menu::Ticks difference{0};
  float countdown_prize_time_elapsed = 0;
  platform::UtcTime persona_timer{};
  // The board on screen: "Easy", "Medium" or "Hard"; empty until one is opened.
  std::string sudoku_active_difficulty;
  // The tapped cell, 1 to 81 in decimal; read by the digit buttons.
  std::string sudoku_active_square;
  // The ranking views' lists (RecycleScrollHandler, RecycleScrollHandlerPrevious):
  // created empty, and nothing fills them.
  std::vector<RankingInfo> rankingList;
  std::vector<RankingInfo> oldRankingList;

  // Tests and areas register their tasks here (name -> fresh task).
  RetryTable& retries() { return retries_; }

 private:
  // The element a scene field names (tab buttons, badges, loading figure).
  platform::Element* SceneField(std::string_view name) const { return FieldRef(name); }
  // Writes `difference` to both countdown texts.
  void WriteCountdown();
  // Writes the draw's time in UTC and in the player's zone under the countdown.
  void WriteDrawTime(platform::UtcTime season_end);
  // Ticks the countdown once when it is due (poll check 11).
  void CountdownTick();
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
  // Highlights one tab: its normal button off, its focus button on.
  void Highlight(std::string_view tab);
  // The chat tab's panel to the front with its tab highlighted (showChat without
  // asking for the feed; the feed's arrival calls it).
  void ShowChatPanel();
  void RegisterOperations();
  // The options panel's bindings and retries (main_menu_options.cpp).
  void RegisterOptionsOperations();

  RetryTable retries_;
  AdvertDisplay advert_display_{*this};
  BannerPlacement banner_{*this};
  VolumeSliders volume_sliders_{*this};
  sudoku::PuzzleFetch puzzle_fetch_{*this};
  sudoku::BoardView sudoku_board_{*this};
  sudoku::CellEntry cell_entry_{*this, sudoku_board_};
  sudoku::BoardReset board_reset_{*this, sudoku_board_};
  sudoku::PuzzleSubmission puzzle_submission_{*this};
  ChatFeed chat_feed_;
  TicketLeaderboard ticket_leaderboard_;
  DrawFingerprint draw_fingerprint_{*this};
  PrizeResults prize_results_;
  ReferralPanel referral_panel_{*this};
  OptionsPanel options_{*this};
};

}  // namespace pd
