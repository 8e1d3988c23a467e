// The board: drawing from the puzzle and the stored progress, the cell tap and its
// refusals, the entry panel, entering and clearing digits, the completion panel,
// the reset, and the keyboard on top of the taps.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "sudoku/sudoku_square.h"
#include "sudoku_fixture.h"

namespace pd::testing {

using sudoku::SudokuSquare;

using session::Data;
using session::Player;

namespace {

class BoardTest : public SudokuTest {
 protected:
  std::string Label(int d) {
    platform::Element* b =
        h_.engine().FindIncludingInactive("sudoku_input_button" + std::to_string(d));
    EXPECT_NE(b, nullptr) << d;
    return b ? sudoku::ChildTexts(*b).at(0)->text : "";
  }
  void Press(platform::Key key) {
    h_.engine().input().PressKey(key);
    h_.RunFrame();
  }
  platform::ElementStyle StyleOf(int n) { return h_.engine().Find("s" + std::to_string(n))->style; }
  // Fills every open cell of the Easy board from kSolution, by taps and digit
  // buttons, except the cells in `leave`.
  void FillFromSolution(std::initializer_list<int> leave = {}) {
    for (int n = 1; n <= 81; ++n) {
      if (kPuzzle[static_cast<size_t>(n - 1)] != 0 ||
          std::find(leave.begin(), leave.end(), n) != leave.end())
        continue;
      ASSERT_TRUE(Tap(n));
      ASSERT_TRUE(
          h_.Click("sudoku_input_button" + std::to_string(kSolution[static_cast<size_t>(n - 1)])));
    }
  }
};

TEST_F(BoardTest, EveryCellCarriesItsSquareComponent) {
  for (int n = 1; n <= 81; ++n) {
    platform::Element* cell = h_.engine().Find("s" + std::to_string(n));
    ASSERT_NE(cell, nullptr) << n;
    EXPECT_NE(cell->GetComponent<SudokuSquare>(), nullptr) << n;
  }
}

TEST_F(BoardTest, DrawingShowsGivensAndEntriesAndAGivenOverwritesAStaleEntry) {
  // An earlier board left entries: one under a cell that is now a given, one
  // under an open cell.
  prefs().SetInt("sudoku_easy0", 3);
  prefs().SetInt("sudoku_easy2", 4);
  SetCanvas("Canvas_Sudoku_Complete", true);
  OpenEasy();
  EXPECT_EQ(h_.TextOf("sudoku_difficulty"), "Easy");
  EXPECT_EQ(menu_->sudoku_active_difficulty, "Easy");
  EXPECT_TRUE(CanvasEnabled("Canvas_Sudoku_Board"));
  EXPECT_FALSE(CanvasEnabled("Canvas_Sudoku_Complete"));
  EXPECT_EQ(GivenText(1), "5");
  EXPECT_EQ(EntryText(1), "");
  EXPECT_EQ(Stored(1), 5);
  EXPECT_EQ(EntryText(3), "4");
  EXPECT_EQ(GivenText(3), "");
  EXPECT_EQ(EntryText(4), "");
  // Every given is stored, so that the keys hold the board as the player sees it.
  for (int k = 0; k < 81; ++k) {
    int given = kPuzzle[static_cast<size_t>(k)];
    if (given != 0) {
      EXPECT_EQ(prefs().GetInt("sudoku_easy" + std::to_string(k)), given) << k;
    }
  }
  // Another difficulty draws its own grid; no difficulty only clears the cells.
  menu_->sudoku_active_difficulty = "Daily";
  menu_->displaySudoku();
  EXPECT_EQ(GivenText(1), "");
  EXPECT_EQ(EntryText(3), "");
  EXPECT_TRUE(CanvasEnabled("Canvas_Sudoku_Board"));
}

TEST_F(BoardTest, OpeningABoardHidesTheCompletionPanelEvenWhenItIsFull) {
  OpenEasy();
  FillFromSolution();
  EXPECT_TRUE(CanvasEnabled("Canvas_Sudoku_Complete"));
  menu_->showSudokuEasy();
  EXPECT_FALSE(CanvasEnabled("Canvas_Sudoku_Complete"));
}

TEST_F(BoardTest, ABoardOfZerosAcceptsEveryCell) {
  OpenEasy(kEmpty);
  for (int n = 1; n <= 81; ++n) {
    SCOPED_TRACE(n);
    menu_->sudoku_close_entry_panel();
    ASSERT_TRUE(Tap(n));
    EXPECT_TRUE(EntryOpen());
    EXPECT_EQ(menu_->sudoku_active_square, std::to_string(n));
  }
}

TEST_F(BoardTest, TapsOnAGivenOnASolvedBoardOrWithNoBoardAreIgnored) {
  struct Case {
    const char* what;
    int cell;
    std::function<void()> before;
  };
  const Case cases[] = {
      {"given cell", kGivenCell, [] {}},
      {"solved difficulty", kOpenCell, [this] { player().easy = 1; }},
      {"no difficulty", kOpenCell, [this] { menu_->sudoku_active_difficulty = ""; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Data::Instance().player = Player{};
    prefs().SetInt("sudoku_easy" + std::to_string(kOpenCell - 1), 0);
    OpenEasy();
    ASSERT_TRUE(Tap(kOpenCell));  // selected, for the keyboard below
    menu_->sudoku_close_entry_panel();
    menu_->sudoku_active_square = "77";
    c.before();
    Tap(c.cell);
    EXPECT_FALSE(EntryOpen());
    EXPECT_EQ(menu_->sudoku_active_square, "77");
    // The keyboard obeys the same rules: the given stays, and on a solved board
    // or with no board the selected cell takes nothing either.
    Press(platform::DigitKey(4));
    EXPECT_EQ(Stored(c.cell), kPuzzle[static_cast<size_t>(c.cell - 1)]);
  }
}

TEST_F(BoardTest, ATapPlacesThePanelOnTheCellWithABlankForTheHeldDigit) {
  prefs().SetInt("sudoku_easy2", 7);
  OpenEasy();
  ASSERT_TRUE(Tap(kOpenCell));
  EXPECT_TRUE(EntryOpen());
  EXPECT_EQ(menu_->sudoku_active_square, "3");
  platform::Element* panel = h_.engine().Find("SudokuEntryPanel");
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->world_position(), h_.engine().Find("s3")->world_position());
  for (int d = 1; d <= 9; ++d) EXPECT_EQ(Label(d), d == 7 ? "" : std::to_string(d)) << d;
  // The selected cell and its row, column and box are marked for the front end.
  EXPECT_EQ(StyleOf(3), platform::ElementStyle::kCellSelected);
  for (int n : {1, 9, 12, 21, 30, 81 - 6})
    EXPECT_EQ(StyleOf(n), platform::ElementStyle::kCellPeer) << n;
  for (int n : {13, 14, 81}) EXPECT_EQ(StyleOf(n), platform::ElementStyle::kCell) << n;
  // The next tap relabels every button.
  ASSERT_TRUE(Tap(4));
  for (int d = 1; d <= 9; ++d) EXPECT_EQ(Label(d), std::to_string(d)) << d;
  EXPECT_EQ(panel->world_position(), h_.engine().Find("s4")->world_position());
  EXPECT_NE(panel->world_position(), h_.engine().Find("s3")->world_position());
}

TEST_F(BoardTest, ATapWithoutThePanelOrTheCellToPlaceItBesideStillOpensTheEntry) {
  struct Case {
    const char* what;
    std::function<void()> remove;
    std::function<void()> tap;
    const char* square;
  };
  const Case cases[] = {
      {"no SudokuEntryPanel",
       [this] { h_.engine().Find("SudokuEntryPanel")->set_name("SudokuEntryPanel (gone)"); },
       [this] { ASSERT_TRUE(Tap(1)); }, "1"},
      // The keyboard taps the next cell, whose element is not there.
      {"no element for the tapped cell", [this] { h_.engine().Find("s2")->SetActive(false); },
       [this] {
         ASSERT_TRUE(Tap(1));
         Press(platform::Key::kRight);
       },
       "2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoadMain();
    OpenEasy(kEmpty);
    c.remove();
    c.tap();
    EXPECT_TRUE(EntryOpen());
    EXPECT_EQ(menu_->sudoku_active_square, c.square);
  }
}

TEST(ChildTexts, AreTheTextsBelowTheElementNotItsOwn) {
  struct Case {
    const char* what;
    bool own_text;
    size_t children;
  } cases[] = {
      {"its own text and two child texts", true, 2},
      {"two child texts only", false, 2},
      {"its own text only", true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    platform::Element* cell = h.engine().CreateElement("cell");
    if (c.own_text) cell->text = platform::TextFacet{};
    std::vector<platform::TextFacet*> expected;
    for (size_t i = 0; i < c.children; ++i) {
      platform::Element* child = h.engine().CreateElement("text" + std::to_string(i), cell);
      child->text = platform::TextFacet{};
      expected.push_back(&*child->text);
    }
    EXPECT_EQ(sudoku::ChildTexts(*cell), expected);
  }
}

TEST(CellLooks, SameDigitsAndClashesAreMarkedOverThePeers) {
  using platform::ElementStyle;
  std::array<int, 81> digits{};
  digits[0] = 5;   // row 0, column 0: selected
  digits[40] = 5;  // the centre: another 5, in no unit of cell 0
  digits[8] = 3;   // row 0: a peer with another digit
  digits[17] = 3;  // row 1, column 8: the same box as cell 8, so both clash
  digits[60] = 3;  // row 6, column 6: no unit of cell 8 or 17
  struct Case {
    const char* what;
    std::optional<int> selected;
    std::vector<std::pair<int, ElementStyle>> expected;
  } const cases[] = {
      {"5 selected",
       0,
       {{0, ElementStyle::kCellSelected},
        {40, ElementStyle::kCellSame},
        {8, ElementStyle::kCellClash},
        {17, ElementStyle::kCellClash},
        {60, ElementStyle::kCell},
        {1, ElementStyle::kCellPeer},
        {9, ElementStyle::kCellPeer},
        {72, ElementStyle::kCellPeer},
        {41, ElementStyle::kCell}}},
      {"a clashing 3 selected: the other 3 in no unit is marked as the same digit",
       8,
       {{8, ElementStyle::kCellSelected},
        {17, ElementStyle::kCellClash},
        {60, ElementStyle::kCellSame},
        {40, ElementStyle::kCell},
        {0, ElementStyle::kCellPeer}}},
      {"nothing selected: only the clashes",
       std::nullopt,
       {{0, ElementStyle::kCell},
        {40, ElementStyle::kCell},
        {8, ElementStyle::kCellClash},
        {17, ElementStyle::kCellClash},
        {60, ElementStyle::kCell}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto looks = sudoku::CellLooks(digits, c.selected);
    for (const auto& [cell, look] : c.expected)
      EXPECT_EQ(looks[static_cast<size_t>(cell)], look) << "cell " << cell;
  }
}

// On the board itself: an entry that repeats a digit in its row is marked with
// the digit it clashes with, and goes back to plain once it is changed.
TEST_F(BoardTest, AnEntryThatClashesIsMarkedUntilItIsChanged) {
  OpenEasy();
  const int given = kPuzzle[0];  // s1 holds a given digit (see the fixture)
  ASSERT_GT(given, 0);
  ASSERT_TRUE(Tap(kOpenCell));    // s3, in s1's row
  menu_->sudoku_entry(3, given);  // the same digit as s1
  EXPECT_EQ(StyleOf(3), platform::ElementStyle::kCellSelected);
  EXPECT_EQ(StyleOf(1), platform::ElementStyle::kCellClash);
  ASSERT_TRUE(Tap(kOpenCell));
  menu_->sudoku_entry(3, given);  // the held digit again: the cell is cleared
  EXPECT_NE(StyleOf(1), platform::ElementStyle::kCellClash);
}

TEST_F(BoardTest, PressingADigitStoresItAndPressingTheHeldDigitClearsTheCell) {
  OpenEasy();
  struct Step {
    int digit;
    int stored;
    const char* shown;
  };
  const Step steps[] = {{4, 4, "4"}, {6, 6, "6"}, {6, 0, ""}, {2, 2, "2"}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.digit);
    ASSERT_TRUE(Tap(kOpenCell));
    size_t saves = prefs().save_count();
    ASSERT_TRUE(h_.Click("sudoku_input_button" + std::to_string(s.digit)));
    EXPECT_EQ(Stored(kOpenCell), s.stored);
    EXPECT_EQ(EntryText(kOpenCell), s.shown);
    EXPECT_FALSE(EntryOpen());
    EXPECT_EQ(prefs().save_count(), saves + 1);
  }
}

TEST_F(BoardTest, FillingTheLastCellShowsTheCompletionPanelAndClearingOneKeepsIt) {
  OpenEasy();
  FillFromSolution({79});  // s79, the last open cell, takes a 1
  EXPECT_FALSE(CanvasEnabled("Canvas_Sudoku_Complete"));
  ASSERT_TRUE(Tap(79));
  ASSERT_TRUE(h_.Click("sudoku_input_button1"));
  EXPECT_TRUE(CanvasEnabled("Canvas_Sudoku_Complete"));
  menu_->sudoku_entry(79, 1);  // the held digit: cleared
  EXPECT_EQ(Stored(79), 0);
  EXPECT_TRUE(CanvasEnabled("Canvas_Sudoku_Complete"));
}

TEST_F(BoardTest, EntriesOutsideTheBoardOrWithoutACellAreRefused) {
  OpenEasy();
  size_t saves = prefs().save_count();
  for (auto [square, value] : {std::pair{0, 3}, {82, 3}, {3, 0}, {3, 10}}) {
    SCOPED_TRACE(std::to_string(square) + "," + std::to_string(value));
    menu_->sudoku_entry(square, value);
  }
  EXPECT_FALSE(prefs().HasKey("sudoku_easy-1"));
  EXPECT_FALSE(prefs().HasKey("sudoku_easy81"));
  EXPECT_EQ(Stored(kOpenCell), 0);
  // A digit button with no tapped cell.
  menu_->sudoku_active_square = "";
  menu_->sudoku_5();
  EXPECT_EQ(prefs().save_count(), saves);
}

TEST_F(BoardTest, AResetClearsEveryEntryAndKeepsTheGivens) {
  OpenEasy();
  FillFromSolution({79});
  menu_->sudoku_reset();
  EXPECT_TRUE(CanvasEnabled("Canvas_Sudoku_ConfirmReset"));
  menu_->sudoku_cancel_reset();
  EXPECT_FALSE(CanvasEnabled("Canvas_Sudoku_ConfirmReset"));
  EXPECT_EQ(Stored(kOpenCell), kSolution[kOpenCell - 1]);
  menu_->sudoku_reset();
  size_t saves = prefs().save_count();
  menu_->sudoku_confirm_reset();
  EXPECT_FALSE(CanvasEnabled("Canvas_Sudoku_ConfirmReset"));
  EXPECT_EQ(prefs().save_count(), saves + 81);  // one save a key
  for (int n = 1; n <= 81; ++n) {
    int given = kPuzzle[static_cast<size_t>(n - 1)];
    EXPECT_EQ(Stored(n), given) << n;
    EXPECT_EQ(GivenText(n), given ? std::to_string(given) : "") << n;
    EXPECT_EQ(EntryText(n), "") << n;
  }
  // With no board the keys stay; the board is drawn (empty) and the panel hidden.
  ASSERT_TRUE(Tap(kOpenCell));
  ASSERT_TRUE(h_.Click("sudoku_input_button1"));
  menu_->sudoku_active_difficulty = "";
  menu_->sudoku_reset();
  menu_->sudoku_confirm_reset();
  EXPECT_EQ(Stored(kOpenCell), 1);
  EXPECT_FALSE(CanvasEnabled("Canvas_Sudoku_ConfirmReset"));
  EXPECT_TRUE(CanvasEnabled("Canvas_Sudoku_Board"));
}

TEST_F(BoardTest, KeysEnterEraseAndMoveByTheTapRules) {
  OpenEasy();
  // Nothing selected yet: an arrow selects the first open cell (s3), with the
  // panel closed; digits then go into it.
  Press(platform::Key::kRight);
  EXPECT_EQ(StyleOf(3), platform::ElementStyle::kCellSelected);
  EXPECT_FALSE(EntryOpen());
  Press(platform::DigitKey(4));
  EXPECT_EQ(Stored(3), 4);
  EXPECT_EQ(EntryText(3), "4");
  Press(platform::Key::kBackspace);
  EXPECT_EQ(Stored(3), 0);
  EXPECT_EQ(EntryText(3), "");
  // Right skips the given s5 (a 7): s4, then s6.
  Press(platform::Key::kRight);
  EXPECT_EQ(StyleOf(4), platform::ElementStyle::kCellSelected);
  Press(platform::Key::kRight);
  EXPECT_EQ(StyleOf(6), platform::ElementStyle::kCellSelected);
  // Down from s6 (column 5): s15 is a given (5), s24 is open.
  Press(platform::Key::kDown);
  EXPECT_EQ(StyleOf(24), platform::ElementStyle::kCellSelected);
  // Up at the top edge with only givens above... s6 is open: back to it.
  Press(platform::Key::kUp);
  EXPECT_EQ(StyleOf(6), platform::ElementStyle::kCellSelected);
  Press(platform::Key::kUp);  // the edge: stays
  EXPECT_EQ(StyleOf(6), platform::ElementStyle::kCellSelected);
  // With the panel open it follows the selection; Escape closes it.
  ASSERT_TRUE(Tap(3));
  Press(platform::Key::kLeft);  // s2 is a given (3), s1 a given (5): nowhere to go
  EXPECT_EQ(menu_->sudoku_active_square, "3");
  Press(platform::Key::kRight);
  EXPECT_TRUE(EntryOpen());
  EXPECT_EQ(menu_->sudoku_active_square, "4");
  Press(platform::Key::kEscape);
  EXPECT_FALSE(EntryOpen());
  // A popup over the board takes the keys away.
  SetCanvas("Canvas_Sudoku_ConfirmReset", true);
  Press(platform::DigitKey(8));
  EXPECT_EQ(Stored(4), 0);
  SetCanvas("Canvas_Sudoku_ConfirmReset", false);
  Press(platform::Key::kDelete);  // nothing to clear
  Press(platform::DigitKey(8));
  EXPECT_EQ(Stored(4), 8);
  Press(platform::Key::kDelete);
  EXPECT_EQ(Stored(4), 0);
}

TEST_F(BoardTest, ANewBoardHasNoSelectionAndNoOpenPanel) {
  OpenEasy();
  ASSERT_TRUE(Tap(kOpenCell));
  menu_->showSudokuMedium();
  EXPECT_FALSE(EntryOpen());
  EXPECT_EQ(StyleOf(kOpenCell), platform::ElementStyle::kCell);
  Press(platform::DigitKey(2));  // no cell chosen on this board
  EXPECT_EQ(Stored(kOpenCell, "sudoku_medium"), 0);
}

TEST_F(BoardTest, TheEntryPanelGoesWithTheBoard) {
  OpenEasy();
  ASSERT_TRUE(Tap(kOpenCell));
  menu_->showChat();
  // It lives on the board's canvas: nothing of it can be pressed over the chat.
  EXPECT_FALSE(h_.Click("sudoku_input_button1"));
  EXPECT_EQ(Stored(kOpenCell), 0);
}

}  // namespace
}  // namespace pd::testing
