// Tabs, panels, the advert display and the short number texts of the menu.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>

#include "menu/menu_fixture.h"
#include "session/number_format.h"

namespace pd::testing {

using menu::MainMenu;

using session::Data;

namespace {

// Calls the menu's tab, panel, advert display and number operations and reads the named scene
// elements straight afterwards, with no frame in between, so the changes must be made by the calls
// themselves. Element names are built from the tab names: "Chat" stands for Button_Chat and
// Button_Chat_Focus, of which one is active at a time. Tests about hiding first switch the
// canvases on directly, past the menu, so that a panel found closed was closed by the call.
constexpr std::array<const char*, 6> kTabs{"News",      "Chat",    "Tickets",
                                           "Referrals", "Results", "Options"};
// The last two panels have no tab of their own, yet choosing any tab has to close them as well.
constexpr std::array<const char*, 8> kPanels{
    "Canvas_News",    "Canvas_Chat",    "Canvas_Tickets",      "Canvas_Referrals",
    "Canvas_Results", "Canvas_Options", "Canvas_Sudoku_Board", "Canvas_TicketLeaderboard"};

class PanelsTest : public MenuTest {
 protected:
  void SetUp() override {
    link_->connect_result = true;
    LoadMain();
  }
  // Produces a state with every panel open at once, so a panel that an operation forgets to hide
  // stays visible to the checks.
  void ShowAllPanels() {
    for (const char* p : kPanels) SetCanvas(p, true);
  }
};

TEST_F(PanelsTest, EachTabLeavesExactlyItsFocusButtonActive) {
  struct Case {
    const char* tab;
    std::function<void(MainMenu&)> show;
    // For these tabs every panel must end up closed, the tab's own canvas included, although all
    // were open just before the call.
    const char* shown_panel;  // nullptr: the tab shows no panel by itself
  } const cases[] = {
      {"News", [](MainMenu& m) { m.showNews(); }, nullptr},
      {"Chat", [](MainMenu& m) { m.showChat(); }, "Canvas_Chat"},
      {"Tickets", [](MainMenu& m) { m.showTickets(); }, "Canvas_Tickets"},
      {"Referrals", [](MainMenu& m) { m.showReferrals(); }, "Canvas_Referrals"},
      {"Results", [](MainMenu& m) { m.showResults(); }, nullptr},
      {"Options", [](MainMenu& m) { m.showOptions(); }, "Canvas_Options"},
  };
  // Twice round, so every tab also follows every other.
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.tab);
      ShowAllPanels();
      c.show(*menu_);
      int focus_active = 0;
      for (const char* tab : kTabs) {
        bool chosen = std::string(tab) == c.tab;
        // The plain button and its focus twin are opposites: for "Chat", Button_Chat is inactive
        // and Button_Chat_Focus active, and for the other five tabs it is the other way round.
        EXPECT_EQ(ActiveSelf(std::string("Button_") + tab), !chosen) << tab;
        EXPECT_EQ(ActiveSelf(std::string("Button_") + tab + "_Focus"), chosen) << tab;
        if (ActiveSelf(std::string("Button_") + tab + "_Focus")) ++focus_active;
      }
      EXPECT_EQ(focus_active, 1);
      for (const char* panel : kPanels) {
        bool expected = c.shown_panel && std::string(panel) == c.shown_panel;
        EXPECT_EQ(CanvasEnabled(panel), expected) << panel;
      }
    }
  }
}

TEST_F(PanelsTest, TabButtonsCallTheirOperations) {
  for (const char* tab : kTabs) {
    SCOPED_TRACE(tab);
    // The chosen tab's plain button is inactive and cannot be tapped, so hideAll() brings it back
    // first.
    if (!ActiveSelf(std::string("Button_") + tab)) menu_->hideAll();
    ASSERT_TRUE(h_.Click(std::string("Button_") + tab));
    EXPECT_TRUE(ActiveSelf(std::string("Button_") + tab + "_Focus"));
  }
}

TEST_F(PanelsTest, HideAllResetsTabsAndHidesEveryPanel) {
  // Chooses a tab first, so that there is a focus button to reset as well as panels to close.
  menu_->showChat();
  ShowAllPanels();
  menu_->hideAll();
  for (const char* tab : kTabs) {
    EXPECT_TRUE(ActiveSelf(std::string("Button_") + tab)) << tab;
    EXPECT_FALSE(ActiveSelf(std::string("Button_") + tab + "_Focus")) << tab;
  }
  for (const char* panel : kPanels) EXPECT_FALSE(CanvasEnabled(panel)) << panel;
}

TEST_F(PanelsTest, TicketsShowTheCountWithItsColourTag) {
  player().tickets = 42;
  menu_->showTickets();
  EXPECT_EQ(h_.TextOf("ticket_count"), "You have <color=#FFB800>42</color> Tickets");
  EXPECT_TRUE(h_.engine().Find("ticket_count")->text->rich_text);
}

TEST_F(PanelsTest, TicketLeaderboardKeepsTheTabs) {
  menu_->showChat();
  SetCanvas("Canvas_TicketLeaderboard", true);
  // Unlike the tab operations, this call leaves the chosen tab and its panel alone; the only
  // canvas seen to change is the leaderboard's, which was switched on just before.
  menu_->showTicketLeaderboard();
  EXPECT_FALSE(CanvasEnabled("Canvas_TicketLeaderboard"));
  EXPECT_TRUE(ActiveSelf("Button_Chat_Focus"));
  EXPECT_TRUE(CanvasEnabled("Canvas_Chat"));
}

// The texts show what remains out of the maximum: 3 of 25 used gives "22/25", and 5 used of 3 is
// held at 0, not -2. The badges need only one kind of advert left, as in the last case with 1
// audio and 0 video.
TEST_F(PanelsTest, AdvertDisplayCountsAndBadges) {
  struct Case {
    int audio, video, max_audio, max_video;
    const char* audio_text;
    const char* video_text;
    bool badges;
  } const cases[] = {
      {3, 1, 25, 3, "22/25", "2/3", true},
      {25, 5, 25, 3, "0/25", "0/3", false},  // never negative
      {0, 3, 0, 3, "0/0", "0/3", false},
      {24, 3, 25, 3, "1/25", "0/3", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.audio_text);
    // The limits belong to the shared Data and the used counts to its player, so both are set
    // before the display is refreshed.
    Data& d = Data::Instance();
    d.max_audio = c.max_audio;
    d.max_video = c.max_video;
    player().audio = c.audio;
    player().video = c.video;
    player().tickets = 7;
    menu_->update_advert_display();
    EXPECT_EQ(h_.TextOf("AudioCount"), c.audio_text);
    EXPECT_EQ(h_.TextOf("VideoCount"), c.video_text);
    EXPECT_EQ(h_.TextOf("ticket_count"), "You have <color=#FFB800>7</color> Tickets");
    EXPECT_EQ(ActiveSelf("tickets_remaining1"), c.badges);
    EXPECT_EQ(ActiveSelf("tickets_remaining2"), c.badges);
    if (c.badges) {
      // The badge carries one number for both kinds, the sum of the player's two available counts
      // as they stand after the refresh.
      std::string n = std::to_string(player().audio_available + player().video_available);
      EXPECT_EQ(h_.TextOf("tickets_remaining1"), n);
      EXPECT_EQ(h_.TextOf("tickets_remaining2"), n);
    }
  }
}

TEST_F(PanelsTest, FormatOperationsUseTheCurrentLocale) {
  // Taken from the locale so that the test also passes where the decimal sign is a comma.
  std::string point(1, session::CurrentNumberLocale().decimal_point);
  EXPECT_EQ(menu_->format_numbers(1500), "1" + point + "5 K");
  EXPECT_EQ(menu_->format_numbers_always_2_decimals(1500), "1" + point + "50 K");
  // Below a thousand there is no suffix and no decimal part, and the number is cut, not rounded up
  // to 1000. The negative value on the next line goes to -2, so both results fit rounding down.
  EXPECT_EQ(menu_->format_numbers(999.99), "999");
  EXPECT_EQ(menu_->format_numbers_always_2_decimals(-1.5), "-2");
}

}  // namespace
}  // namespace pd::testing
