/*
 * Fills ImGui's atlas with a regular and a bold font at each size in kSizes, or puts one built-in
 * font in every slot when either file is missing, and picks from those slots by size. Load must
 * come before Pick, since the slots are null until then.
 */
#include "app/fonts.h"

#include <spdlog/spdlog.h>

namespace pd::app {

namespace {
// Latin with the punctuation and symbols the scenes use (bullets, dashes,
// ellipsis, currency signs, arrows, check marks).
const ImWchar kGlyphRanges[] = {
    0x0020, 0x00FF, 0x0100, 0x017F, 0x2010, 0x2027, 0x2030, 0x203A, 0x20A0, 0x20BF,
    0x2190, 0x21FF, 0x2713, 0x2717, 0x2605, 0x2606, 0,
};
}  // namespace

bool FontSet::Load(const std::filesystem::path& font_dir) {
  ImGuiIO& io = ImGui::GetIO();
  auto regular = font_dir / "DejaVuSans.ttf";
  auto bold = font_dir / "DejaVuSans-Bold.ttf";
  if (!std::filesystem::exists(regular) || !std::filesystem::exists(bold)) {
    spdlog::warn("fonts not found in {} (install fonts-dejavu-core); using the built-in font",
                 font_dir.string());
    ImFont* f = io.Fonts->AddFontDefault();
    regular_.fill(f);
    bold_.fill(f);
    return false;
  }
  ImFontConfig config;
  config.OversampleH = 2;
  config.OversampleV = 1;
  for (size_t i = 0; i < kSizes.size(); ++i) {
    regular_[i] = io.Fonts->AddFontFromFileTTF(regular.c_str(), kSizes[i], &config, kGlyphRanges);
    bold_[i] = io.Fonts->AddFontFromFileTTF(bold.c_str(), kSizes[i], &config, kGlyphRanges);
  }
  io.FontDefault = regular_[2];
  return true;
}

ImFont* FontSet::Pick(float size, bool bold) const {
  const auto& set = bold ? bold_ : regular_;
  for (size_t i = 0; i < kSizes.size(); ++i) {
    // Half a pixel of slack keeps a size just above a loaded one from jumping up: 18.4 takes the
    // 18 font, 19 takes the 24, and sizes past 56.5 take the 56.
    if (kSizes[i] >= size - 0.5f) return set[i];
  }
  return set.back();
}

}  // namespace pd::app
