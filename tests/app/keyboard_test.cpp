// The keyboard's controls on small scenes built here: which control Escape
// presses, what Return and Space press, where the focus goes when the pressed
// control gives way to its twin, and the text size's steps and their preference.
#include <gtest/gtest.h>

#include "app/render/keyboard.h"
#include "platform/component.h"
#include "platform/engine.h"

namespace pd::app::render {
namespace {

// A scene made of canvases and toggles: toggles stand in for buttons, so that a
// press shows as the switch turning on.
struct Scene {
  platform::Engine engine{platform::EngineServices{}};

  platform::Element* Canvas(const char* name, platform::ElementStyle style, int sort,
                            const char* escape = "") {
    platform::Element* c = engine.CreateElement(name);
    c->canvas = platform::CanvasFacet{true, sort, escape};
    c->style = style;
    return c;
  }
  platform::Element* Toggle(const char* name, platform::Element* parent, platform::Rect rect = {}) {
    platform::Element* t = engine.CreateElement(name, parent);
    t->toggle = platform::ToggleFacet{};
    t->rect = rect;
    return t;
  }
  platform::Element* Field(const char* name, platform::Element* parent, const char* submit) {
    platform::Element* f = engine.CreateElement(name, parent);
    f->input = platform::InputFieldFacet{"", false, "", submit};
    return f;
  }
};

TEST(Keyboard, EscapePressesTheTopmostWayOutAndAPopupWithoutOneKeepsItFromWhatIsBelow) {
  struct Case {
    const char* name;
    bool popup_shown;
    const char* popup_escape;  // "": the popup names none (a notice that only quits)
    bool used;
    bool panel_closed, popup_closed;
  };
  const Case cases[] = {
      {"only the panel is up", false, "", true, true, false},
      {"the popup over it names its button", true, "PopupClose", true, false, true},
      {"the popup over it names none", true, "", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s;
    s.Toggle("FrameButton", s.Canvas("Frame", platform::ElementStyle::kBackground, 0));
    platform::Element* panel_close =
        s.Toggle("PanelClose", s.Canvas("Panel", platform::ElementStyle::kPanel, 3, "PanelClose"));
    platform::Element* popup = s.Canvas("Popup", platform::ElementStyle::kPopup, 6, c.popup_escape);
    platform::Element* popup_close = s.Toggle("PopupClose", popup);
    popup->canvas->enabled = c.popup_shown;
    // A status line above everything names no way out and lets Escape through.
    s.Canvas("Status", platform::ElementStyle::kStatusBar, 20);
    KeyboardControls keyboard(s.engine, false);
    EXPECT_EQ(keyboard.Handle(UiKey::kEscape), c.used);
    EXPECT_EQ(panel_close->toggle->on, c.panel_closed);
    EXPECT_EQ(popup_close->toggle->on, c.popup_closed);
  }
}

TEST(Keyboard, APopupHoldsTheRingAndReturnPressesOnlyWhatTheRingShowsOrAFieldNames) {
  Scene s;
  platform::Element* form = s.Canvas("Form", platform::ElementStyle::kPanel, 0);
  platform::Element* field = s.Field("Email", form, "SignIn");
  platform::Element* sign_in = s.Toggle("SignIn", form);
  platform::Element* other = s.Toggle("Other", form);
  KeyboardControls keyboard(s.engine, false);
  EXPECT_EQ(FocusOrder(s.engine, nullptr),
            (std::vector<platform::Element*>{field, sign_in, other}));

  // A click on a control moves the focus there without the ring: Return and
  // Space then belong to the scene, not to that control.
  keyboard.PointerFocus(other);
  EXPECT_FALSE(keyboard.ring_visible());
  EXPECT_FALSE(keyboard.Handle(UiKey::kReturn));
  EXPECT_FALSE(keyboard.Handle(UiKey::kSpace));
  EXPECT_FALSE(other->toggle->on);
  // A field that names its form's button: Return presses it, ring or not.
  keyboard.PointerFocus(field);
  EXPECT_TRUE(keyboard.Handle(UiKey::kReturn));
  EXPECT_TRUE(sign_in->toggle->on);
  EXPECT_FALSE(keyboard.Handle(UiKey::kSpace));  // a space is the field's

  platform::Element* popup = s.Canvas("Popup", platform::ElementStyle::kPopup, 5);
  platform::Element* ok = s.Toggle("Ok", popup);
  EXPECT_EQ(FocusOrder(s.engine, nullptr), (std::vector<platform::Element*>{ok}));
  keyboard.Handle(UiKey::kTab);
  EXPECT_EQ(keyboard.focused(), ok);
  EXPECT_TRUE(keyboard.Handle(UiKey::kSpace));
  EXPECT_TRUE(ok->toggle->on);
}

// What a tab's operation does: hides the pressed tab and shows its highlighted self.
struct SwapOnClick : platform::Component {
  std::string_view type_name() const override { return "SwapOnClick"; }
  void OnPointerClick() override {
    element().SetActive(false);
    twin->SetActive(true);
  }
  platform::Element* twin = nullptr;
};

TEST(Keyboard, AControlThatGivesWayToItsTwinLeavesTheFocusOnTheTwin) {
  Scene s;
  platform::Element* bar = s.Canvas("Bar", platform::ElementStyle::kTabBar, 0);
  platform::Element* tab = s.Toggle("Tab", bar, platform::Rect{0, 0, 90, 80});
  platform::Element* next_tab = s.Toggle("NextTab", bar, platform::Rect{90, 0, 90, 80});
  // The highlighted twin shares the tab's place, and is hidden until pressed.
  platform::Element* highlighted = s.Toggle("Tab_Focus", bar, platform::Rect{0, 0, 90, 80});
  highlighted->SetActive(false);
  s.engine.AddComponent<SwapOnClick>(*tab)->twin = highlighted;
  KeyboardControls keyboard(s.engine, false);
  keyboard.Handle(UiKey::kTab);
  ASSERT_EQ(keyboard.focused(), tab);
  EXPECT_TRUE(keyboard.Handle(UiKey::kReturn));
  EXPECT_FALSE(tab->active_self());
  EXPECT_EQ(keyboard.focused(), highlighted);
  EXPECT_TRUE(keyboard.ring_visible());
  // And the ring goes on from there.
  keyboard.Handle(UiKey::kShiftTab);
  EXPECT_EQ(keyboard.focused(), next_tab);
}

TEST(Keyboard, TextSizeStepsBetweenEightyAndTwoHundredPercentAndIsKept) {
  struct Case {
    int stored;  // -1: nothing stored
    UiKey key;
    int presses;
    int expected;
  };
  const Case cases[] = {
      {-1, UiKey::kTextLarger, 1, 110},
      {-1, UiKey::kTextLarger, 3, 150},
      {-1, UiKey::kTextLarger, 20, 200},
      {-1, UiKey::kTextSmaller, 1, 90},
      {-1, UiKey::kTextSmaller, 9, 80},
      {175, UiKey::kTextReset, 1, 100},
      {130, UiKey::kTextLarger, 1, 150},  // a size between the steps goes to the next one
      {130, UiKey::kTextSmaller, 1, 125},
      {900, UiKey::kTextSmaller, 1, 175},  // a stored size out of range is brought in first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "stored " << c.stored << ", " << c.presses << " presses to " << c.expected);
    Scene s;
    if (c.stored >= 0) s.engine.prefs().SetInt(std::string(kTextScaleKey), c.stored);
    KeyboardControls keyboard(s.engine, false);
    for (int i = 0; i < c.presses; ++i) EXPECT_TRUE(keyboard.Handle(c.key));
    EXPECT_EQ(keyboard.text_scale_percent(), c.expected);
    EXPECT_FLOAT_EQ(keyboard.view().text_scale, c.expected / 100.0f);
    EXPECT_EQ(s.engine.prefs().GetInt(std::string(kTextScaleKey), -1), c.expected);
  }
}

}  // namespace
}  // namespace pd::app::render
