#include "app/render/fonts.h"

#include <spdlog/spdlog.h>

namespace pd::app::render {

namespace {
// Latin for players' names and chat, with the punctuation and symbols texts use
// (quotes, bullets, dashes, ellipsis, currency signs, the four arrows, infinity
// for a figure too large to show, check marks, stars).
const ImWchar kGlyphRanges[] = {
    0x0020, 0x00FF, 0x0100, 0x017F, 0x2010, 0x2027, 0x2030, 0x203A, 0x20A0, 0x20BF,
    0x2190, 0x2193, 0x221E, 0x221E, 0x2713, 0x2717, 0x2605, 0x2606, 0,
};
// What the large sizes show: titles, the countdown, the prize, the referral code
// and the reward effect's figures.
const ImWchar kDisplayRanges[] = {0x0020, 0x007E, 0x00A3, 0x00A3, 0x20AC, 0x20AC, 0};
}  // namespace

bool FontSet::Load(const std::filesystem::path& font_dir, float scale) {
  ImGuiIO& io = ImGui::GetIO();
  scale_ = scale;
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
  // The texture as tall as the glyphs need, not rounded up to a power of two.
  io.Fonts->Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;
  ImFontConfig config;
  config.OversampleH = 1;
  config.OversampleV = 1;
  for (size_t i = 0; i < kSizes.size(); ++i) {
    const ImWchar* ranges = kSizes[i] >= kDisplaySize ? kDisplayRanges : kGlyphRanges;
    regular_[i] = io.Fonts->AddFontFromFileTTF(regular.c_str(), kSizes[i] * scale, &config, ranges);
    bold_[i] = io.Fonts->AddFontFromFileTTF(bold.c_str(), kSizes[i] * scale, &config, ranges);
  }
  io.FontDefault = regular_[2];
  return true;
}

ImFont* FontSet::Pick(float size, bool bold) const {
  const auto& set = bold ? bold_ : regular_;
  for (size_t i = 0; i < kSizes.size(); ++i) {
    if (kSizes[i] * scale_ >= size - 0.5f) return set[i];
  }
  return set.back();
}

ImFont* FontSet::Below(float size, bool bold) const {
  const auto& set = bold ? bold_ : regular_;
  for (size_t i = kSizes.size(); i-- > 0;) {
    if (kSizes[i] * scale_ < size - 0.5f) return set[i];
  }
  return nullptr;
}

}  // namespace pd::app::render
