// The one policy for writing into elements found by name: a text set or a canvas
// switched where the element is there, a logged skip where it is not.
#include <gtest/gtest.h>

#include <functional>

#include "platform/engine.h"
#include "platform/scene_edit.h"
#include "support/harness.h"
#include "support/log_capture.h"

namespace pd::platform {
namespace {

using testing::Harness;
using testing::LogCapture;

// A small scene: a panel with a text, a plain element, and an inactive text.
class SceneEditTest : public ::testing::Test {
 protected:
  SceneEditTest() {
    Engine& e = h_.engine();
    Element* panel = e.CreateElement("Panel");
    panel->canvas.emplace();
    panel->canvas->enabled = false;
    e.CreateElement("Label", panel)->text.emplace();
    e.CreateElement("Plain");
    Element* hidden = e.CreateElement("Hidden");
    hidden->text.emplace();
    hidden->canvas.emplace();
    hidden->SetActive(false);
  }
  Harness h_;
};

TEST_F(SceneEditTest, WritesWhereTheFacetIsAndLogsEveryMiss) {
  struct Case {
    const char* what;
    std::function<bool(Engine&, Quiet)> write;
    bool written;
  } const cases[] = {
      {"text of a found text", [](Engine& e, Quiet q) { return SetText(e, "Label", "hi", q); },
       true},
      {"text of a missing element",
       [](Engine& e, Quiet q) { return SetText(e, "Nobody", "hi", q); }, false},
      {"text of an element without one",
       [](Engine& e, Quiet q) { return SetText(e, "Plain", "hi", q); }, false},
      {"text of an inactive element",
       [](Engine& e, Quiet q) { return SetText(e, "Hidden", "hi", q); }, false},
      {"canvas of a found panel",
       [](Engine& e, Quiet q) { return ShowCanvas(e, "Panel", true, q); }, true},
      {"canvas of a missing element",
       [](Engine& e, Quiet q) { return ShowCanvas(e, "Nobody", true, q); }, false},
      {"canvas of an element without one",
       [](Engine& e, Quiet q) { return ShowCanvas(e, "Plain", true, q); }, false},
      {"canvas of an inactive element",
       [](Engine& e, Quiet q) { return ShowCanvas(e, "Hidden", true, q); }, false},
      {"canvas by reference",
       [](Engine& e, Quiet q) { return ShowCanvas(e.FindIncludingInactive("Hidden"), true, q); },
       true},
      {"canvas of no reference", [](Engine&, Quiet q) { return ShowCanvas(nullptr, true, q); },
       false},
  };
  for (const Case& c : cases) {
    for (Quiet quiet : {Quiet::kNo, Quiet::kYes}) {
      SCOPED_TRACE(std::string(c.what) + (quiet == Quiet::kYes ? ", quiet" : ""));
      LogCapture log;
      EXPECT_EQ(c.write(h_.engine(), quiet), c.written);
      bool logged = !log.text().empty();
      EXPECT_EQ(logged, !c.written && quiet == Quiet::kNo) << log.text();
    }
  }
  EXPECT_EQ(h_.engine().Find("Label")->text->text, "hi");
  EXPECT_TRUE(h_.engine().Find("Panel")->canvas->enabled);
  EXPECT_TRUE(h_.engine().FindIncludingInactive("Hidden")->canvas->enabled);
  // A miss makes up no facet.
  EXPECT_FALSE(h_.engine().Find("Plain")->text);
  EXPECT_FALSE(h_.engine().Find("Plain")->canvas);
  EXPECT_EQ(h_.engine().FindIncludingInactive("Hidden")->text->text, "");
}

TEST_F(SceneEditTest, ClearingAListKeepsItsSpacersAndRowsComeInOrderAtScaleOne) {
  Engine& e = h_.engine();
  Element* list = e.CreateElement("List");
  e.CreateElement("blankspacer", list);
  e.CreateElement("old row", list);
  ClearList(e, *list);
  EXPECT_EQ(ListRowCount(*list), 0u);
  EXPECT_FALSE(list->children()[0]->destroyed());
  EXPECT_TRUE(list->children()[1]->destroyed());
  Element* first = AddRow(e, *list, "Prefabs/PrizeHistory");
  Element* second = AddRow(e, *list, "Prefabs/PrizeHistory");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(ListRowCount(*list), 2u);
  EXPECT_EQ(second->sibling_index(), first->sibling_index() + 1);
  EXPECT_EQ(first->local_scale, (Vec3{1, 1, 1}));
  EXPECT_EQ(first->local_position, (Vec3{0, 0, 0}));
  // A template that cannot be read adds nothing, and says so.
  LogCapture log;
  EXPECT_EQ(AddRow(e, *list, "Prefabs/NoSuchRow"), nullptr);
  EXPECT_NE(log.text().find("NoSuchRow"), std::string::npos);
  // A row's texts in template order (the date, the winner, the prize, the
  // draw's local time and the verified mark), or none when it has too few.
  EXPECT_EQ(RowTexts(*first, 3).size(), 5u);
  EXPECT_TRUE(RowTexts(*first, 6).empty());
}

}  // namespace
}  // namespace pd::platform
