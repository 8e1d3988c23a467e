// The app's look: a dark prize-draw palette with one gold accent, and the sizes
// that keep every control comfortably touchable on a 540x960 portrait screen.
#pragma once

#include <imgui.h>

namespace pd::app::render::theme {

inline constexpr float kScreenWidth = 540;
inline constexpr float kScreenHeight = 960;

// Colours as 0xAABBGGRR (ImGui's packing), written through Rgb for readability.
constexpr ImU32 Rgb(unsigned rgb, unsigned alpha = 255) {
  return (alpha << 24) | ((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF);
}

inline constexpr ImU32 kBackground = Rgb(0x12131A);
inline constexpr ImU32 kBackgroundTop = Rgb(0x1A1C27);  // the gradient's upper end
inline constexpr ImU32 kSurface = Rgb(0x1D1F2B);
inline constexpr ImU32 kSurfaceHigh = Rgb(0x272A39);
inline constexpr ImU32 kOutline = Rgb(0x3A3E52);
inline constexpr ImU32 kField = Rgb(0x0E0F15);
inline constexpr ImU32 kGold = Rgb(0xFFB800);
inline constexpr ImU32 kGoldDim = Rgb(0xFFB800, 60);
inline constexpr ImU32 kText = Rgb(0xF2F3F7);
inline constexpr ImU32 kTextDim = Rgb(0x9AA0B4);
inline constexpr ImU32 kTextOnGold = Rgb(0x12131A);
inline constexpr ImU32 kScrim = Rgb(0x000000, 165);
// The account deletion's buttons: dark enough that their white label keeps its
// contrast when the pointer lightens them.
inline constexpr ImU32 kDanger = Rgb(0xC42E3B);
inline constexpr ImU32 kControl = Rgb(0x343849);  // the digit pad's keys, a switch that is off

// A button under the pointer is lightened, a pressed one darkened, by this much.
inline constexpr float kHoverLighten = 0.12f;
inline constexpr float kPressDarken = 0.12f;

constexpr ImU32 Lighten(ImU32 c, float amount) {
  auto ch = [&](int shift) {
    float v = static_cast<float>((c >> shift) & 0xFF);
    return static_cast<ImU32>(v + (255 - v) * amount) << shift;
  };
  return ch(IM_COL32_R_SHIFT) | ch(IM_COL32_G_SHIFT) | ch(IM_COL32_B_SHIFT) | (c & IM_COL32_A_MASK);
}

constexpr ImU32 Darken(ImU32 c, float amount) {
  auto ch = [&](int shift) {
    float v = static_cast<float>((c >> shift) & 0xFF);
    return static_cast<ImU32>(v * (1 - amount)) << shift;
  };
  return ch(IM_COL32_R_SHIFT) | ch(IM_COL32_G_SHIFT) | ch(IM_COL32_B_SHIFT) | (c & IM_COL32_A_MASK);
}
// The keyboard's focus ring: a light line on a dark halo, seen on gold and dark alike.
inline constexpr ImU32 kFocusRing = Rgb(0xFFFFFF);
inline constexpr ImU32 kFocusHalo = Rgb(0x000000, 200);

inline constexpr float kRadius = 14;
inline constexpr float kMinTouch = 48;  // the smallest control height
inline constexpr float kInputFontSize = 22;

// Every pairing of a text colour with the background the renderer draws it on
// (scene texts keep their own colours: the contrast test reads those from the
// scenes). Each must meet WCAG AA: 4.5:1, or 3:1 for large text (24 px, or
// 18.7 px bold). Controls that cannot be used now (drawn dimmed) are exempt,
// as WCAG has it.
struct TextPair {
  const char* what;
  ImU32 text;
  ImU32 background;
  bool large;
};
inline constexpr ImU32 kWhite = Rgb(0xFFFFFF);
inline constexpr TextPair kTextPairs[] = {
    {"text on the background", kText, kBackground, false},
    {"text on the background's upper end", kText, kBackgroundTop, false},
    {"text on a panel", kText, kSurface, false},
    {"text on a popup, a row or a hovered button", kText, kSurfaceHigh, false},
    {"typed text in a field", kText, kField, false},
    {"a tab's label, a hint on a panel", kTextDim, kSurface, false},
    {"a hint on a popup or a row", kTextDim, kSurfaceHigh, false},
    {"a hint on the background", kTextDim, kBackgroundTop, false},
    {"a field's placeholder, the banner slot's caption", kTextDim, kField, false},
    {"a link, the countdown and the prize on a panel", kGold, kSurface, false},
    {"the highlighted tab's label", kGold, kSurfaceHigh, false},
    {"a link on the background", kGold, kBackgroundTop, false},
    {"a gold button's label, a badge", kTextOnGold, kGold, false},
    {"a hovered gold button's label", kTextOnGold, Lighten(kGold, kHoverLighten), false},
    {"a pressed gold button's label", kTextOnGold, Darken(kGold, kPressDarken), false},
    {"a danger button's label", kWhite, kDanger, false},
    {"a hovered danger button's label", kWhite, Lighten(kDanger, kHoverLighten), false},
    {"a digit key, a switch that is off", kWhite, kControl, false},
};

// The puzzle board: the board's colour shows through its border and the gaps
// between boxes (heavy lines), a box's through the gaps between its cells (thin
// lines); the selected cell and its row, column and box are softly lit.
namespace board {
inline constexpr ImU32 kHeavyLine = Rgb(0x6A7090);
inline constexpr ImU32 kThinLine = Rgb(0x2C3042);
inline constexpr ImU32 kCell = Rgb(0x161822);
inline constexpr ImU32 kCellHover = Rgb(0x1E2130);
inline constexpr ImU32 kPeer = Rgb(0x212538);
inline constexpr ImU32 kSelected = Rgb(0x363C57);
inline constexpr ImU32 kSelectedEdge = Rgb(0xFFB800, 200);
inline constexpr ImU32 kSame = Rgb(0x2E3A5C);   // holds the selected cell's digit
inline constexpr ImU32 kClash = Rgb(0x5A1E28);  // its digit is twice in a line or box
inline constexpr float kRadius = 6;             // the board's outer corners
inline constexpr float kCellRadius = 3;
// The digits (26 px: large text) on every look a cell takes: given ones in the
// text colour, the player's in gold.
inline constexpr TextPair kTextPairs[] = {
    {"a given digit", kText, kCell, true},
    {"a given digit, hovered", kText, kCellHover, true},
    {"a given digit in the selection's lines", kText, kPeer, true},
    {"the selected given digit", kText, kSelected, true},
    {"an entry", kGold, kCell, true},
    {"an entry, hovered", kGold, kCellHover, true},
    {"an entry in the selection's lines", kGold, kPeer, true},
    {"the selected entry", kGold, kSelected, true},
    {"a given digit like the selected one", kText, kSame, true},
    {"an entry like the selected one", kGold, kSame, true},
    {"a given digit that clashes", kText, kClash, true},
    {"an entry that clashes", kGold, kClash, true},
};
}  // namespace board

}  // namespace pd::app::render::theme
