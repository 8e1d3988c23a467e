// Small colour rules that the renderer's widget drawings share.
#pragma once

#include <imgui.h>

#include "platform/element.h"

namespace pd::app::render {

inline ImU32 ToU32(const platform::Color& c) {
  return IM_COL32(c.r, c.g, c.b, c.a);
}

// Light enough that a label on it goes dark.
inline bool IsLight(ImU32 c) {
  float r = static_cast<float>((c >> IM_COL32_R_SHIFT) & 0xFF);
  float g = static_cast<float>((c >> IM_COL32_G_SHIFT) & 0xFF);
  float b = static_cast<float>((c >> IM_COL32_B_SHIFT) & 0xFF);
  return 0.299f * r + 0.587f * g + 0.114f * b > 150;
}

// The scene's "plain" text colour, which the theme may replace.
inline bool IsWhiteish(const platform::Color& c) {
  return c.r > 225 && c.g > 225 && c.b > 225;
}

}  // namespace pd::app::render
