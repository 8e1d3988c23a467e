// The Main scene file: the elements the controllers look up, the scene fields of
// MainMenu, and a binding on every button.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>

#include "menu/menu_fixture.h"

namespace pd::testing {
namespace {

// Checks the Main scene as data, by element name, rather than by playing through it. The fixture
// loads the scene anew for each test, and the tests then look up names, compare the menu's scene
// fields with the elements found, or walk the whole element tree from its roots. Renaming or
// removing an element in the scene therefore shows up here as a failed lookup.
class MainSceneTest : public MenuTest {
 protected:
  // No first frame is asked for, so the checks see the scene before a frame's updates can change
  // it.
  void SetUp() override { LoadMain(/*run_first_frame=*/false); }
  platform::Element* Any(const std::string& name) {
    // The search takes in inactive elements too, since parts of the scene start switched off; a
    // name that is not there gives null, which the tests rely on.
    return h_.engine().FindIncludingInactive(name);
  }
};

TEST_F(MainSceneTest, HoldsWhatTheControllersLookUp) {
  // Each name is checked with EXPECT, so one run reports all the missing elements instead of
  // stopping at the first.
  for (const char* name : {"Main Camera",
                           "Canvas_Main",
                           "error_text",
                           "season_ends1",
                           "season_ends2",
                           "prize_money1",
                           "prize_money2",
                           "ticket_count",
                           "VideoCount",
                           "AudioCount",
                           "Canvas_loading",
                           "loading_pioneer",
                           "Canvas_AccountDeleted",
                           "account_deletion_text",
                           "Canvas_audio_disturbed",
                           "Canvas_ConfirmDeleteAccount",
                           "delete_input_field",
                           "Slider_Handle_Music",
                           "Slider_Handle_SFX",
                           "Switch_Notifications_On",
                           "Switch_Notifications_Off",
                           "Chat_Content",
                           "ChatSend",
                           "Canvas_Chat_Report",
                           "Canvas_Chat_Admin",
                           "Content_TicketLeaderboard",
                           "Content_PrizeHistory",
                           "Text_UserName",
                           "referral_count",
                           "referral_tickets",
                           "referral_code",
                           "referral_link",
                           "PersonaParent",
                           "AudioMobPluginPrefab",
                           "Button_VideoAdAvailable",
                           "Canvas_AudioAdAvailable",
                           "Button_AudioAdAvailable",
                           "Button_AudioAdAvailableBattle",
                           "Canvas_AudioAdAvailableOdeeo",
                           "advert_response",
                           "Canvas_Error",
                           "Canvas_Response",
                           "sudoku_difficulty",
                           "SudokuEntryPanel",
                           "Canvas_Sudoku_Entry",
                           "Canvas_Sudoku_Complete",
                           "Canvas_Sudoku_ConfirmReset",
                           "Canvas_Sudoku_Correct",
                           "Canvas_Sudoku_Wrong",
                           "Button_SudokuEasy",
                           "Button_SudokuMedium",
                           "Button_SudokuHard"}) {
    EXPECT_NE(Any(name), nullptr) << name;
  }
  for (const char* list :
       {"Chat_Content", "Content_TicketLeaderboard", "Content_PrizeHistory", "PersonaParent"}) {
    // Stops the test here because the next line dereferences the element.
    ASSERT_NE(Any(list), nullptr) << list;
    EXPECT_NE(Any(list)->FindDescendant("blankspacer"), nullptr) << list;
  }
  EXPECT_EQ(Any("Canvas_Response")->TextsInChildren().size(), 2u);
}

TEST_F(MainSceneTest, BoardCellsHoldTwoTextsAndDigitButtonsALabel) {
  // The cells are named s1 to s81, one for each square of the 9 by 9 board.
  for (int n = 1; n <= 81; ++n) {
    platform::Element* cell = Any("s" + std::to_string(n));
    ASSERT_NE(cell, nullptr) << n;
    EXPECT_GE(cell->TextsInChildren().size(), 2u) << n;
  }
  for (int d = 1; d <= 9; ++d) {
    platform::Element* digit = Any("sudoku_input_button" + std::to_string(d));
    ASSERT_NE(digit, nullptr) << d;
    EXPECT_FALSE(digit->TextsInChildren().empty()) << d;
  }
}

TEST_F(MainSceneTest, MainMenuSceneFieldsResolve) {
  // A tab's name yields two field names that are also element names: "Chat" gives "Button_Chat"
  // and "Button_Chat_Focus". Field and element must be the same object, not merely both present.
  for (const char* tab : {"News", "Chat", "Tickets", "Referrals", "Results", "Options"}) {
    std::string normal = std::string("Button_") + tab;
    EXPECT_EQ(menu_->FieldRef(normal), Any(normal)) << normal;
    EXPECT_EQ(menu_->FieldRef(normal + "_Focus"), Any(normal + "_Focus")) << normal;
    // Two nulls would compare equal above, so the button's existence is checked separately.
    EXPECT_NE(Any(normal), nullptr);
  }
  // For these fields only a resolved reference is required; which element it points to is not
  // compared.
  for (const char* field : {"tickets_remaining1", "tickets_remaining2", "loading_pioneer",
                            "Switch_Notifications_On", "Switch_Notifications_Off"}) {
    EXPECT_NE(menu_->FieldRef(field), nullptr) << field;
  }
}

TEST_F(MainSceneTest, PanelsStartHiddenAndLibraryIsNotPartOfTheScene) {
  for (const char* panel :
       {"Canvas_News", "Canvas_Chat", "Canvas_Tickets", "Canvas_Referrals", "Canvas_Results",
        "Canvas_Options", "Canvas_Sudoku_Board", "Canvas_TicketLeaderboard"}) {
    EXPECT_FALSE(CanvasEnabled(panel)) << panel;
  }
  int libraries = 0;
  // A std::function rather than auto, because the lambda calls itself by name to go down through
  // the children.
  std::function<void(const platform::Element&)> count = [&](const platform::Element& e) {
    if (e.name() == "Library" || e.name() == "Sounds") ++libraries;
    for (auto& c : e.children()) count(*c);
  };
  for (auto& root : h_.engine().roots()) count(*root);
  // Both names share one counter, so a "Library" or a "Sounds" element in the scene itself would
  // raise it to 2.
  EXPECT_EQ(libraries, 1);  // the fixture's, standing in for the title scene's
}

TEST_F(MainSceneTest, EveryButtonHasABinding) {
  // A failed ASSERT returns only from the current call: that element's children are skipped, but
  // its siblings and the other roots are still checked.
  std::function<void(const platform::Element&)> check = [&](const platform::Element& e) {
    // Board cells are tapped through their own component, not a binding.
    bool cell = e.name().size() > 1 && e.name()[0] == 's' &&
                std::isdigit(static_cast<unsigned char>(e.name()[1]));
    // The cell test needs a digit right after the 's': "s12" is skipped, while
    // "sudoku_input_button1" is not and must have a binding.
    if (e.button && !cell) {
      ASSERT_TRUE(e.on_click.has_value()) << e.name();
      EXPECT_FALSE(e.on_click->operation.empty()) << e.name();
      // The target is looked up by name among inactive elements too, as a button may open a panel
      // that is still switched off. The operation only has to be non-empty; whether the target
      // knows it is not tested here.
      EXPECT_NE(Any(e.on_click->target), nullptr) << e.name() << " -> " << e.on_click->target;
    }
    for (auto& c : e.children()) check(*c);
  };
  for (auto& root : h_.engine().roots()) check(*root);
}

}  // namespace
}  // namespace pd::testing
