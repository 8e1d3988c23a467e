// The recyclable scroll view: as many cells as fill the view whatever the row
// count, rows in order, spacers that keep the list as long as all its rows, and
// the same cells filled again with the rows a scroll brings into view.
#include <gtest/gtest.h>

#include <vector>

#include "platform/engine.h"
#include "platform/recyclable_scroll_view.h"
#include "platform/scene_edit.h"
#include "support/harness.h"

namespace pd::platform {
namespace {

using testing::Harness;

// Rows "row 0", "row 1", ...; counts the fills.
class Rows : public RecyclableScrollDataSource {
 public:
  explicit Rows(int count) : count_(count) {}
  int GetItemCount() override { return count_; }
  void SetCell(Element& cell, int index) override {
    ++fills;
    cell.TextsInChildren().at(0)->text = "row " + std::to_string(index);
  }
  int fills = 0;

 private:
  int count_;
};

class RecyclableScrollViewTest : public ::testing::Test {
 protected:
  RecyclableScrollViewTest() {
    list_ = h_.engine().CreateElement("List");
    list_->rect = Rect{0, 0, 520, 580};
    list_->layout = "vertical";
    h_.engine().CreateElement("blankspacer", list_)->rect = Rect{0, 0, 520, 4};
    view_ = h_.engine().AddComponent<RecyclableScrollRect>(*list_);
    h_.RunFrame();
  }
  RecyclableScrollRect& view() { return *view_; }
  void UseTemplate(const char* prefab) { view().cell_prefab = prefab; }
  // The first texts of the active cells, top first.
  std::vector<std::string> Shown() {
    std::vector<std::string> out;
    for (auto& child : list_->children()) {
      if (!child->destroyed() && child->active_self() && child->name() == "TicketLeaders") {
        out.push_back(child->TextsInChildren().at(0)->text);
      }
    }
    return out;
  }
  // The stacked height of the list's active children, as the front end lays it out.
  float ContentHeight() {
    float h = 0;
    int n = 0;
    for (auto& child : list_->children()) {
      if (child->destroyed() || !child->active_self()) continue;
      h += child->rect.h;
      ++n;
    }
    return h + kListSpacing * static_cast<float>(n - 1);
  }

  Harness h_;
  Element* list_ = nullptr;
  RecyclableScrollRect* view_ = nullptr;
};

TEST_F(RecyclableScrollViewTest, BuildsAScreenfulOfCellsWhateverTheCount) {
  UseTemplate("Prefabs/TicketLeaders");  // 52 px rows: 60 px a row with the gap
  struct Case {
    int count;
    size_t cells;
  };
  for (Case c : {Case{0, 0}, Case{3, 3}, Case{14, 14}, Case{10000, 14}}) {
    SCOPED_TRACE(c.count);
    Rows rows(c.count);
    view().SetDataSource(&rows);
    EXPECT_EQ(view().cell_count(), c.cells);
    std::vector<std::string> expected;
    for (size_t i = 0; i < c.cells; ++i) expected.push_back("row " + std::to_string(i));
    EXPECT_EQ(Shown(), expected);
    // The list is as long as all its rows (after the 4 px spacer and its gap).
    float rows_height = c.count ? static_cast<float>(c.count) * 60.0f - kListSpacing : 0;
    EXPECT_FLOAT_EQ(ContentHeight(), 4 + (c.count ? kListSpacing : 0) + rows_height);
    view().SetDataSource(nullptr);
    EXPECT_EQ(ListRowCount(*list_), 0u);
    EXPECT_EQ(list_->children().front()->name(), "blankspacer");
    h_.RunFrame();  // the destroyed cells go
  }
}

TEST_F(RecyclableScrollViewTest, AScrollRefillsTheSameCellsWithTheRowsInView) {
  UseTemplate("Prefabs/TicketLeaders");
  Rows rows(1000);
  view().SetDataSource(&rows);
  std::vector<Element*> cells;
  for (auto& child : list_->children()) {
    if (child->name() == "TicketLeaders") cells.push_back(child.get());
  }
  int fills = rows.fills;
  struct Case {
    float scroll;
    int first;  // two rows above the top one stay built
  };
  for (Case c : {Case{600, 8}, Case{630, 8}, Case{59, 0}, Case{1e9f, 1000 - 14}}) {
    SCOPED_TRACE(c.scroll);
    list_->scroll_y = c.scroll;
    h_.RunFrame();
    EXPECT_EQ(view().first_row(), c.first);
    EXPECT_EQ(Shown().front(), "row " + std::to_string(c.first));
    EXPECT_EQ(Shown().back(), "row " + std::to_string(c.first + 13));
    // The cells stay where the rows they show would be.
    EXPECT_FLOAT_EQ(ContentHeight(), 4 + kListSpacing + 1000 * 60.0f - kListSpacing);
  }
  // No cell was built for the scrolling, and unmoved rows were not filled again.
  std::vector<Element*> after;
  for (auto& child : list_->children()) {
    if (child->name() == "TicketLeaders") after.push_back(child.get());
  }
  EXPECT_EQ(after, cells);
  EXPECT_EQ(rows.fills - fills, 3 * 14);
  // A reload goes back to the top.
  view().ReloadData();
  EXPECT_EQ(list_->scroll_y, 0);
  EXPECT_EQ(view().first_row(), 0);
}

}  // namespace
}  // namespace pd::platform
