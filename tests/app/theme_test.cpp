// Text contrast, WCAG AA (4.5:1 for body text, 3:1 for large text): every
// pairing of the theme's text colours with the backgrounds the renderer draws
// them on, and every text colour that the scenes and prefabs give, on what it is
// drawn on there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "app/render/theme.h"

namespace pd::app::render {
namespace {

using nlohmann::json;
namespace board = theme::board;

// WCAG 2's relative luminance and contrast ratio.
double Channel(unsigned v) {
  double c = v / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}
double Luminance(ImU32 c) {
  return 0.2126 * Channel((c >> IM_COL32_R_SHIFT) & 0xFF) +
         0.7152 * Channel((c >> IM_COL32_G_SHIFT) & 0xFF) +
         0.0722 * Channel((c >> IM_COL32_B_SHIFT) & 0xFF);
}
double Contrast(ImU32 a, ImU32 b) {
  double la = Luminance(a), lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}
double Needed(bool large) {
  return large ? 3.0 : 4.5;
}

TEST(Theme, TheRenderersTextColoursMeetWcagAaOnTheirBackgrounds) {
  // The formula on WCAG's own end points first: black on white is 21:1.
  EXPECT_NEAR(Contrast(theme::Rgb(0x000000), theme::Rgb(0xFFFFFF)), 21.0, 1e-9);
  std::vector<theme::TextPair> pairs(std::begin(theme::kTextPairs), std::end(theme::kTextPairs));
  pairs.insert(pairs.end(), std::begin(board::kTextPairs), std::end(board::kTextPairs));
  for (const theme::TextPair& p : pairs) {
    SCOPED_TRACE(p.what);
    EXPECT_GE(Contrast(p.text, p.background), Needed(p.large));
  }
}

// "#RRGGBB" as the theme packs colours; nullopt for anything else.
std::optional<ImU32> HexColour(const json& v) {
  if (!v.is_string()) return std::nullopt;
  std::string s = v.get<std::string>();
  if (s.size() != 7 || s[0] != '#') return std::nullopt;
  return theme::Rgb(static_cast<unsigned>(std::stoul(s.substr(1), nullptr, 16)));
}

bool Whiteish(ImU32 c) {
  return ((c >> IM_COL32_R_SHIFT) & 0xFF) > 225 && ((c >> IM_COL32_G_SHIFT) & 0xFF) > 225 &&
         ((c >> IM_COL32_B_SHIFT) & 0xFF) > 225;
}

// What a text sits on, as the renderer draws the scene, with the colour it then
// takes: the renderer turns a white label gold on a countdown, a link or the
// highlighted tab, dark on a gold button, grey on a tab.
struct Ground {
  ImU32 background = theme::kBackgroundTop;  // the lighter end of the screen's gradient
  std::optional<ImU32> text_colour;          // a colour the renderer puts on white texts
  bool bold = false;
  bool exempt = false;  // inside a control that cannot be used now
};

Ground Under(const json& e, Ground g) {
  std::string style = e.value("style", "");
  const json rect = e.value("rect", json::array());
  bool full = rect.is_array() && rect.size() == 4 && rect[2].get<double>() >= 540 &&
              rect[3].get<double>() >= 960;
  if (style == "popup" || style == "overlay")
    g.background = full ? theme::Rgb(0x0B0C11) : theme::kSurfaceHigh;
  if ((style == "panel" && !full) || style == "header" || style == "tab_bar" ||
      style == "status_bar") {
    g.background = theme::kSurface;
  }
  if ((style == "offer" || style == "entry_panel") && !full) g.background = theme::kSurfaceHigh;
  if (style == "toast") g.background = theme::kSurfaceHigh;
  if (style == "banner_slot" || style == "field") g.background = theme::kField;
  if (style == "badge") {
    g.background = theme::kGold;
    g.text_colour = theme::kTextOnGold;
    g.bold = true;
  }
  if (style == "cell" || style == "cell_peer" || style == "cell_selected")
    g.background = board::kCell;
  if (auto image = e.find("image"); image != e.end() && image->value("sprite", "").empty()) {
    if (auto c = HexColour(image->value("color", json()))) g.background = *c;
  }
  if (auto button = e.find("button"); button != e.end() && button->value("image", "").empty()) {
    if (!button->value("interactable", true)) g.exempt = true;
    if (style == "primary_button" || style == "switch_on" || style.empty()) {
      g.background = theme::kGold;
      g.text_colour = theme::kTextOnGold;
      g.bold = true;
    } else if (style == "danger_button") {
      g.background = theme::kDanger;
    } else if (style == "digit" || style == "switch_off") {
      g.background = theme::kControl;
    } else if (style == "link") {
      g.text_colour = theme::kGold;
    } else if (style == "tab") {
      g.text_colour = theme::kTextDim;
    } else if (style == "tab_focus") {
      g.background = theme::kSurfaceHigh;
      g.text_colour = theme::kGold;
    }
  }
  if (style == "countdown" || style == "prize") g.text_colour = theme::kGold;
  return g;
}

void CheckTexts(const json& e, Ground parent, const std::string& path, int& checked) {
  if (!e.is_object()) return;
  Ground g = Under(e, parent);
  std::string here = path + "/" + e.value("name", "?");
  if (auto text = e.find("text"); text != e.end() && text->is_object() && !g.exempt) {
    ImU32 colour = HexColour(text->value("color", json())).value_or(theme::kWhite);
    if (g.text_colour && Whiteish(colour)) colour = *g.text_colour;
    std::string style = e.value("style", "");
    float size = text->value("size", 24.0f);
    if (style == "link") size = std::min(size, 20.0f);
    bool bold = g.bold || style == "title" || style == "countdown" || style == "prize" ||
                style == "primary_button";
    bool large = size >= 24 || (bold && size >= 18.66f);
    SCOPED_TRACE(here);
    EXPECT_GE(Contrast(colour, g.background), Needed(large))
        << std::hex << "text 0x" << colour << " on 0x" << g.background << std::dec << " at " << size
        << " px";
    ++checked;
  }
  if (auto children = e.find("children"); children != e.end() && children->is_array()) {
    for (const json& child : *children) CheckTexts(child, g, here, checked);
  }
}

TEST(Theme, EveryTextOfTheScenesAndPrefabsMeetsWcagAaOnWhatItIsDrawnOn) {
  const std::filesystem::path assets = PRIZEDRAW_TEST_ASSETS_DIR;
  int files = 0, checked = 0;
  for (const char* folder : {"scenes", "prefabs"}) {
    for (const auto& entry : std::filesystem::directory_iterator(assets / folder)) {
      if (entry.path().extension() != ".json") continue;
      SCOPED_TRACE(entry.path().filename().string());
      std::ifstream in(entry.path());
      std::stringstream text;
      text << in.rdbuf();
      json doc = json::parse(text.str(), nullptr, false);
      ASSERT_FALSE(doc.is_discarded());
      ++files;
      if (doc.contains("root")) {
        Ground card;  // a prefab is a row of a list or a card on a panel
        card.background = theme::kSurfaceHigh;
        CheckTexts(doc["root"], card, "", checked);
      }
      for (const json& e : doc.value("elements", json::array()))
        CheckTexts(e, Ground{}, "", checked);
    }
  }
  // The scenes and prefabs were there to be read.
  EXPECT_GE(files, 4);
  EXPECT_GE(checked, 100);
}

}  // namespace
}  // namespace pd::app::render
