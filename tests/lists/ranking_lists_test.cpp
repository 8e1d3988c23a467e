// The two ranking views: their adapters take the main menu's lists when their
// elements come alive, register with their recyclable views and hide the loading
// indicator; with the lists empty, as the client leaves them, no row is built.
#include <gtest/gtest.h>

#include "lists/ranking_lists.h"
#include "menu/menu_fixture.h"
#include "platform/recyclable_scroll_view.h"
#include "platform/scene_edit.h"

namespace pd::testing {

using lists::RankingAdapter;
using lists::RankingInfo;
using lists::RecycleScrollCell;
using lists::RecycleScrollHandler;
using lists::RecycleScrollHandlerPrevious;

namespace {

class RankingListsTest : public MenuTest {
 protected:
  RankingListsTest() {
    link_->connected = true;
    LoadMain();
  }
  // The views come alive (their element is inactive in the scene).
  void Activate() {
    platform::Element* views = h_.engine().FindIncludingInactive("RankingViews");
    ASSERT_NE(views, nullptr);
    views->SetActive(true);
    h_.RunFrame();
  }
  template <class Adapter>
  Adapter* AdapterOn(const char* element) {
    platform::Element* e = h_.engine().FindIncludingInactive(element);
    return e ? e->GetComponent<Adapter>() : nullptr;
  }
};

TEST_F(RankingListsTest, BothViewsStayEmptyAndTheLoadingIndicatorGoes) {
  ASSERT_TRUE(CanvasEnabled("Canvas_loading"));  // the data has not arrived
  Activate();
  auto* current = AdapterOn<RecycleScrollHandler>("Scroll_Ranking");
  auto* previous = AdapterOn<RecycleScrollHandlerPrevious>("Scroll_RankingPrevious");
  ASSERT_NE(current, nullptr);
  ASSERT_NE(previous, nullptr);
  for (RankingAdapter* adapter :
       {static_cast<RankingAdapter*>(current), static_cast<RankingAdapter*>(previous)}) {
    SCOPED_TRACE(adapter->type_name());
    EXPECT_EQ(adapter->_dataLength, 0);
    EXPECT_EQ(adapter->GetItemCount(), 0);
    ASSERT_NE(adapter->_recyclableScrollRect, nullptr);
    EXPECT_EQ(platform::ListRowCount(adapter->element()), 0u);
  }
  EXPECT_FALSE(CanvasEnabled("Canvas_loading"));
}

TEST_F(RankingListsTest, ARecordReachesItsCellThroughSetCellAndConfigureCell) {
  menu_->rankingList = {{"1", "Ann", "120", "50"}, {"2", "Bob", "95", "20"}};
  Activate();
  auto* adapter = AdapterOn<RecycleScrollHandler>("Scroll_Ranking");
  ASSERT_NE(adapter, nullptr);
  EXPECT_EQ(adapter->_dataLength, 2);
  std::vector<RecycleScrollCell*> cells;
  for (auto& child : adapter->element().children()) {
    if (auto* cell = child->GetComponent<RecycleScrollCell>()) cells.push_back(cell);
  }
  ASSERT_EQ(cells.size(), 2u);
  EXPECT_EQ(cells[1]->_cellIndex, 1);
  EXPECT_EQ(cells[1]->_rankingInfo, (RankingInfo{"2", "Bob", "95", "20"}));
  EXPECT_EQ(cells[1]->element().FindDescendant("RankingCell_name")->text->text, "Bob");
  EXPECT_EQ(cells[1]->element().FindDescendant("RankingCell_prize")->text->text, "20");
  // The other adapter's list is still empty.
  EXPECT_EQ(AdapterOn<RecycleScrollHandlerPrevious>("Scroll_RankingPrevious")->_dataLength, 0);
}

}  // namespace
}  // namespace pd::testing
