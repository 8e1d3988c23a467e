// The one policy for writing into elements found by name: a text set or a canvas
// switched where the element is there, a logged skip where it is not.
#include <gtest/gtest.h>

#include <functional>

#include "platform/engine.h"
#include "platform/scene_edit.h"
#include "support/harness.h"
#include "support/log_capture.h"

namespace pd {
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
      {"text of a found text", [](Engine& e, Quiet q) { return SetText(e, "Label", "hi", q); }, true},
      {"text of a missing element", [](Engine& e, Quiet q) { return SetText(e, "Nobody", "hi", q); }, false},
      {"text of an element without one", [](Engine& e, Quiet q) { return SetText(e, "Plain", "hi", q); }, false},
      {"text of an inactive element", [](Engine& e, Quiet q) { return SetText(e, "Hidden", "hi", q); }, false},
      {"canvas of a found panel", [](Engine& e, Quiet q) { return ShowCanvas(e, "Panel", true, q); }, true},
      {"canvas of a missing element", [](Engine& e, Quiet q) { return ShowCanvas(e, "Nobody", true, q); }, false},
      {"canvas of an element without one", [](Engine& e, Quiet q) { return ShowCanvas(e, "Plain", true, q); },
       false},
      {"canvas of an inactive element", [](Engine& e, Quiet q) { return ShowCanvas(e, "Hidden", true, q); },
       false},
      {"canvas by reference", [](Engine& e, Quiet q) { return ShowCanvas(e.FindIncludingInactive("Hidden"), true, q); },
       true},
      {"canvas of no reference", [](Engine&, Quiet q) { return ShowCanvas(nullptr, true, q); }, false},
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

}  // namespace
}  // namespace pd
