// The app's look: a dark prize-draw palette with one gold accent, and the sizes
// that keep every control comfortably touchable on a 540x960 portrait screen.
#pragma once

#include <imgui.h>

namespace pd::app::theme {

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
inline constexpr ImU32 kDanger = Rgb(0xD93A48);   // the account deletion's buttons
inline constexpr ImU32 kControl = Rgb(0x343849);  // the digit pad's keys, a switch that is off
// The keyboard's focus ring: a light line on a dark halo, seen on gold and dark alike.
inline constexpr ImU32 kFocusRing = Rgb(0xFFFFFF);
inline constexpr ImU32 kFocusHalo = Rgb(0x000000, 200);

inline constexpr float kRadius = 14;
inline constexpr float kMinTouch = 48;  // the smallest control height
inline constexpr float kInputFontSize = 22;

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
inline constexpr float kRadius = 6;      // the board's outer corners
inline constexpr float kCellRadius = 3;
}  // namespace board

}  // namespace pd::app::theme
