#include "app/render/fonts.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#ifndef PRIZEDRAW_FONT_DIR
#include <fontconfig/fontconfig.h>
#endif
#include <spdlog/spdlog.h>

#include <mutex>

namespace pd::app::render {

namespace {
// What a text may hold beyond ASCII: Latin for players' names and chat, with the
// punctuation and symbols texts use (quotes, bullets, dashes, ellipsis, currency
// signs, the four arrows, infinity for a figure too large to show, check marks,
// stars). Pairs of first and last.
constexpr char32_t kTextRanges[][2] = {
    {0x00A0, 0x00FF}, {0x0100, 0x017F}, {0x2010, 0x2027}, {0x2030, 0x203A}, {0x20A0, 0x20BF},
    {0x2190, 0x2193}, {0x221E, 0x221E}, {0x2713, 0x2717}, {0x2605, 0x2606},
};
// What the large sizes show beyond ASCII: the prize's and the figures' signs.
constexpr char32_t kDisplayExtras[] = {0x00A3, 0x20AC};

bool TextMayHold(char32_t c) {
  for (const auto& r : kTextRanges) {
    if (c >= r[0] && c <= r[1]) return true;
  }
  return false;
}

bool DisplayMayHold(char32_t c) {
  return std::find(std::begin(kDisplayExtras), std::end(kDisplayExtras), c) !=
         std::end(kDisplayExtras);
}

// The next code point of `s` at `i` (advancing `i`); 0 for a malformed sequence
// (skipped a byte at a time).
char32_t NextCodePoint(std::string_view s, size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  size_t len = b0 < 0x80             ? 1
               : (b0 & 0xE0) == 0xC0 ? 2
               : (b0 & 0xF0) == 0xE0 ? 3
               : (b0 & 0xF8) == 0xF0 ? 4
                                     : 0;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0;
  }
  char32_t c = len == 1 ? b0 : b0 & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return 0;
    }
    c = (c << 6) | (b & 0x3F);
  }
  i += len;
  return c;
}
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

std::vector<unsigned char> FontSet::ReadFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  return in.bad() ? std::vector<unsigned char>() : bytes;
}

bool FontSet::Use(std::string_view utf8) {
  bool added = false;
  for (size_t i = 0; i < utf8.size();) {
    if (static_cast<unsigned char>(utf8[i]) < 0x80) {
      ++i;
      continue;
    }
    const char32_t c = NextCodePoint(utf8, i);
    if (!TextMayHold(c)) continue;  // drawn as ImGui's fallback, as before
    const auto w = static_cast<ImWchar>(c);
    auto at = std::lower_bound(extra_.begin(), extra_.end(), w);
    if (at != extra_.end() && *at == w) continue;
    extra_.insert(at, w);
    added = true;
  }
  return added;
}

void FontSet::MakeRanges() {
  text_ranges_ = {0x0020, 0x007E};
  display_ranges_ = {0x0020, 0x007E};
  for (ImWchar c : extra_) {
    text_ranges_.insert(text_ranges_.end(), {c, c});
    if (DisplayMayHold(c)) display_ranges_.insert(display_ranges_.end(), {c, c});
  }
  text_ranges_.push_back(0);
  display_ranges_.push_back(0);
}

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
  // Each file read once for all its sizes (the atlas would otherwise read it
  // once a size while it is made).
  if (regular_file_.empty() || bold_file_.empty()) {
    regular_file_ = ReadFile(found->regular);
    bold_file_ = ReadFile(found->bold);
  }
  if (regular_file_.empty() || bold_file_.empty()) {
    spdlog::warn("the font files {} and {} cannot be read; using the built-in font",
                 found->regular.string(), found->bold.string());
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
  config.FontDataOwnedByAtlas = false;  // the atlas copies the bytes it is given
  MakeRanges();
  const auto add = [&](std::vector<unsigned char>& file, float size, const ImWchar* ranges) {
    return io.Fonts->AddFontFromMemoryTTF(file.data(), static_cast<int>(file.size()), size, &config,
                                          ranges);
  };
  for (size_t i = 0; i < kSizes.size(); ++i) {
    const ImWchar* ranges =
        kSizes[i] >= kDisplaySize ? display_ranges_.data() : text_ranges_.data();
    regular_[i] = add(regular_file_, kSizes[i] * scale, ranges);
    bold_[i] = add(bold_file_, kSizes[i] * scale, ranges);
  }
  io.FontDefault = regular_[2];
  return true;
}

void FontSet::ReleaseFiles() {
  regular_file_ = {};
  bold_file_ = {};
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
