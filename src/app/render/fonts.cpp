#include "app/render/fonts.h"

#ifndef PRIZEDRAW_FONT_DIR
#include <fontconfig/fontconfig.h>
#endif
#include <spdlog/spdlog.h>

#include <mutex>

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
#ifndef PRIZEDRAW_FONT_DIR
// The file fontconfig picks for `pattern` (a fontconfig name such as
// "DejaVu Sans:bold"), or nothing.
std::optional<std::filesystem::path> Match(FcConfig* config, const char* pattern) {
  FcPattern* want = FcNameParse(reinterpret_cast<const FcChar8*>(pattern));
  if (!want) return std::nullopt;
  FcConfigSubstitute(config, want, FcMatchPattern);
  FcDefaultSubstitute(want);
  FcResult result = FcResultNoMatch;
  FcPattern* found = FcFontMatch(config, want, &result);
  FcPatternDestroy(want);
  if (!found) return std::nullopt;
  std::optional<std::filesystem::path> file;
  FcChar8* path = nullptr;
  FcChar8* family = nullptr;
  if (FcPatternGetString(found, FC_FILE, 0, &path) == FcResultMatch && path) {
    file = reinterpret_cast<const char*>(path);
    if (FcPatternGetString(found, FC_FAMILY, 0, &family) == FcResultMatch && family &&
        std::string_view(reinterpret_cast<const char*>(family)) != "DejaVu Sans") {
      spdlog::warn("DejaVu Sans is not installed (fonts-dejavu-core); fontconfig gave {} ({})",
                   reinterpret_cast<const char*>(family), file->string());
    }
  }
  FcPatternDestroy(found);
  return file;
}
#endif

}  // namespace

#ifdef PRIZEDRAW_FONT_DIR
// A build without a font configuration (the browser's) packs the two files in
// one folder of its own.
std::optional<FontFiles> FindFontFiles() {
  const std::filesystem::path dir = PRIZEDRAW_FONT_DIR;
  return FontFiles{dir / "DejaVuSans.ttf", dir / "DejaVuSans-Bold.ttf"};
}
#else
std::optional<FontFiles> FindFontFiles() {
  static std::once_flag once;
  static std::optional<FontFiles> files;
  std::call_once(once, [] {
    FcConfig* config = FcInitLoadConfigAndFonts();
    if (!config) return;
    auto regular = Match(config, "DejaVu Sans:style=Book");
    auto bold = Match(config, "DejaVu Sans:bold");
    FcConfigDestroy(config);
    if (regular && bold) files = FontFiles{*regular, *bold};
  });
  return files;
}
#endif

bool FontSet::Load(float scale) {
  ImGuiIO& io = ImGui::GetIO();
  scale_ = scale;
  auto found = FindFontFiles();
  if (!found || !std::filesystem::exists(found->regular) || !std::filesystem::exists(found->bold)) {
    spdlog::warn(
        "no DejaVu Sans font file found (install fonts-dejavu-core); using the built-in font");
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
    regular_[i] =
        io.Fonts->AddFontFromFileTTF(found->regular.c_str(), kSizes[i] * scale, &config, ranges);
    bold_[i] =
        io.Fonts->AddFontFromFileTTF(found->bold.c_str(), kSizes[i] * scale, &config, ranges);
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
