// MainMenu panels and navigation: the six tabs with their normal and focus
// buttons, hiding every panel, and the short number texts.
#include <array>
#include <string>

#include <spdlog/spdlog.h>

#include "ads/advert_display.h"
#include "menu/main_menu.h"
#include "platform/engine.h"
#include "platform/scene_edit.h"
#include "session/data.h"
#include "session/number_format.h"

namespace pd::menu {

using ads::TicketCountText;

using ads::TicketCountText;

using session::Data;

namespace {

struct TabPair {
  std::string_view tab;
  std::string_view normal;  // scene field: the tab's normal button
  std::string_view focus;   // scene field: the tab's highlighted button
};

constexpr std::array<TabPair, 6> kTabs{{
    {"News", "Button_News", "Button_News_Focus"},
    {"Chat", "Button_Chat", "Button_Chat_Focus"},
    {"Tickets", "Button_Tickets", "Button_Tickets_Focus"},
    {"Referrals", "Button_Referrals", "Button_Referrals_Focus"},
    {"Results", "Button_Results", "Button_Results_Focus"},
    {"Options", "Button_Options", "Button_Options_Focus"},
}};

// Every panel that hideAll disables: the six tab panels, the puzzle board, the
// ticket leaderboard and the options' list of blocked players.
constexpr std::array<std::string_view, 9> kPanels{
    "Canvas_News",    "Canvas_Chat",    "Canvas_Tickets",      "Canvas_Referrals",
    "Canvas_Results", "Canvas_Options", "Canvas_Sudoku_Board", "Canvas_TicketLeaderboard",
    "Canvas_Blocked",
};

}  // namespace

void MainMenu::hideAll() {
  // Tab buttons are scene fields, not names: a deactivated button cannot be
  // found by name to be activated again.
  for (const TabPair& pair : kTabs) {
    if (platform::Element* normal = SceneField(pair.normal)) {
      normal->SetActive(true);
    } else {
      spdlog::warn("MainMenu: the scene gives no {}", pair.normal);
    }
    if (platform::Element* focus = SceneField(pair.focus)) {
      focus->SetActive(false);
    } else {
      spdlog::warn("MainMenu: the scene gives no {}", pair.focus);
    }
  }
  update_advert_display();
  for (std::string_view panel : kPanels) platform::ShowCanvas(engine(), panel, false);
}

void MainMenu::Highlight(std::string_view tab) {
  for (const TabPair& pair : kTabs) {
    if (pair.tab != tab) continue;
    if (platform::Element* normal = SceneField(pair.normal)) normal->SetActive(false);
    if (platform::Element* focus = SceneField(pair.focus)) focus->SetActive(true);
  }
}

void MainMenu::showNews() {
  hideAll();
  Highlight("News");
  // "Canvas_News" is shown by the puzzle fetch when its reply arrives.
}

void MainMenu::showChat() {
  ShowChatPanel();
  // The feed is asked for when the tab opens: the servers send none unasked.
  chat_feed_.Refresh();
}

void MainMenu::ShowChatPanel() {
  hideAll();
  Highlight("Chat");
  platform::ShowCanvas(engine(), "Canvas_Chat", true);
}

void MainMenu::showTickets() {
  hideAll();
  Highlight("Tickets");
  update_advert_display();
  platform::SetText(engine(), "ticket_count", TicketCountText(Data::Instance().player.tickets));
  platform::ShowCanvas(engine(), "Canvas_Tickets", true);
  draw_fingerprint_.PanelOpened();
}

void MainMenu::showReferrals() {
  hideAll();
  Highlight("Referrals");
  referral_panel_.Fill();
}

void MainMenu::showResults() {
  hideAll();
  Highlight("Results");
  // "Canvas_Results" is shown when its rows have been built.
  prize_results_.Show();
}

void MainMenu::showOptions() {
  hideAll();
  Highlight("Options");
  options_.Fill();
  platform::ShowCanvas(engine(), "Canvas_Options", true);
}

void MainMenu::showTicketLeaderboard() {
  // No tab change: the leaderboard opens over the current panel once its rows
  // have been built.
  ticket_leaderboard_.Show();
}

std::string MainMenu::format_numbers(double amount) const {
  return session::FormatShortAmount(amount, /*always_two_decimals=*/false);
}

std::string MainMenu::format_numbers_always_2_decimals(double amount) const {
  return session::FormatShortAmount(amount, /*always_two_decimals=*/true);
}

}  // namespace pd::menu
