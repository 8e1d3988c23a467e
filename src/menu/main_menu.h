// The main scene's controller (on the element "Main Camera"): brings the menu up
// with the player's data (over the game-server link, or from the web service when
// the link cannot be opened), turns the shared state's mailbox flags into screen
// work at every fixed step, runs the season countdown and switches the panels.
//
// One class, its operations defined by area: start-up in main_menu_startup.cpp,
// polls and timers in main_menu_timers.cpp, panels in main_menu_panels.cpp, lists
// and options in main_menu_lists.cpp / main_menu_options.cpp, the advert display
// and banner in src/ads/, the chat in src/chat/.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "menu/season_countdown.h"
#include "platform/clock.h"
#include "platform/component.h"
#include "session/retry.h"

namespace pd {

class Library;

// What the start-up needs of the game-server link. Production forwards to
// NetworkingManager::Instance(); tests that run no game server script it
// (SetMenuLinkForTest), so that the menu's own tests need no sockets.
struct MenuLink {
  std::function<bool()> is_connected;  // the link reports the state Connected
  std::function<bool()> connect;       // blocks until the outcome; false on failure
  std::function<void(const std::string& email)> get_initial_data;  // SET_NAME
};

// The link in use: the test override when one is set, else the production link.
const MenuLink& CurrentMenuLink();

class MainMenu : public Component {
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
  // The frame step: Return in the chat, device refusal (main_menu_timers.cpp).
  void Update() override;
  // Recomputes the countdown on return, marks an interrupted audio advert.
  void OnApplicationFocus(bool hasFocus) override;

  // ---- Start-up and initial data (main_menu_startup.cpp) ----------------------
  // Web fallback: the player's data from "/rodorEZ_data.php". Restarted by name.
  Task GetInitialData();
  // The player's data arrived over the game-server link (called by the poll).
  void data_loaded();
  void showLoading();
  void hideLoading();
  // MD5 of the Android secure id "android_id"; nullopt when the lookup fails.
  std::optional<std::string> GetDeviceID();
  // Starts the task `name` (by the retry table) while the device reports any
  // network reachability; otherwise does nothing.
  void checkConnection(const std::string& name);
  // Retry by name: "GetInitialData" (and the tasks of the later areas once they
  // register). Unknown names are ignored.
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

  // ---- Advert display (src/ads/advert_display.cpp) ----------------------------
  // Remaining adverts, "VideoCount", "AudioCount", "ticket_count" and the badges.
  void update_advert_display();

  // ---- Volume sliders of the options panel (src/audio/volume_sliders.cpp) -----
  void onMusicVolumeChange();
  void onSFXVolumeChange();

  // ---- Later areas: declared here, bodies in their areas' files ---------------
  // Advert handlers (src/ads/main_menu_adverts.cpp): AudioAdHandler's
  // initialiseAudioAds on "AudioMobPluginPrefab", VideoAdHandler's
  // Initialise_video_ads on "Button_VideoAdAvailable".
  void initialise_audio_ad_handler();
  void initialise_video_ad_handler();
  // Banner (src/ads/main_menu_banner.cpp).
  void banner_initialise();
  void place_banner();
  void banner_refresh_check();
  // Ticket leaderboard, results, referrals (main_menu_lists.cpp).
  void ResultArrive();
  void leaderboardArrive();
  void request_ticket_leaderboard();
  void show_results_contents();
  void fill_referrals();
  // Options (main_menu_options.cpp).
  void fill_options();
  // Chat (src/chat/main_menu_chat.cpp).
  void ChatArrive();
  void ChatMessageArrive();
  void deleteMessage(int chat_id);
  void ChatSend();

  // ---- State, public for the scene's other controllers and for tests ---------
  Library* library = nullptr;
  std::string url;
  std::vector<std::string> data;
  bool intitial_data_loaded = false;
  menu::Ticks difference{0};
  float countdown_prize_time_elapsed = 0;
  UtcTime persona_timer{};

  // Tests and later areas register their tasks here (name -> fresh task).
  RetryTable& retries() { return retries_; }

 private:
  // The element a scene field names (tab buttons, badges, loading figure).
  Element* SceneField(std::string_view name) const { return FieldRef(name); }
  // Enables or disables the canvas of the element named `name`; a missing
  // element or one without a canvas is logged and skipped.
  void SetCanvas(std::string_view name, bool enabled);
  // Sets the text of the element named `name`; returns false (logged) when there
  // is no such active element with a text.
  bool SetText(std::string_view name, const std::string& text, bool quiet = false);
  // Writes `difference` to both countdown texts.
  void WriteCountdown();
  // Ticks the countdown once when it is due (poll check 11).
  void CountdownTick();
  // Reads the reply of "/rodorEZ_data.php" and applies it; false when the task
  // must end without loading (title scene requested, or a malformed reply).
  bool ApplyInitialData(const std::string& body);
  // The first-login reset of the 243 puzzle progress keys.
  void FirstLoginReset();
  // The end of loading shared by both paths: panel hidden, flag set, advert
  // handlers started, display refreshed.
  void FinishLoading();
  // Highlights one tab: its normal button off, its focus button on.
  void Highlight(std::string_view tab);
  void RegisterOperations();

  RetryTable retries_;
};

}  // namespace pd
