// DejaVu Sans (fonts-dejavu-core), found through fontconfig, loaded into ImGui's atlas at a few
// sizes, regular and bold; text is drawn from the nearest loaded size at or above the asked one.
//
// The atlas is kept small, since the window's renderer holds a copy of it:
// glyphs are rasterised once (no oversampling), the texture is no taller than
// they need, and it holds printable ASCII and only those other characters that
// the scene's texts use (Latin letters, punctuation, currency signs, arrows: the
// ones a text may hold); the large display sizes, which only titles, figures
// and effects use, hold no more than ASCII and the currency signs. The renderer
// adds the characters a new text brings (Use) and has the atlas made again; it
// frees the atlas's pixels and font files once the texture is made (see
// SceneRenderer).
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include <imgui.h>

namespace pd::app::render {

// The regular and bold faces' files.
struct FontFiles {
  std::filesystem::path regular;
  std::filesystem::path bold;
};

// Asks fontconfig for DejaVu Sans, regular and bold, as the system's font
// configuration places them (a packager's or user's substitutions included);
// nullopt when fontconfig finds no file for either. Looked up once a process.
// The browser's build has no font configuration: there, the files packed in
// PRIZEDRAW_FONT_DIR.
std::optional<FontFiles> FindFontFiles();

class FontSet {
 public:
  static constexpr std::array<float, 6> kSizes = {14, 18, 24, 30, 40, 56};
  // From this size on, the display glyphs only.
  static constexpr float kDisplaySize = 40;

  // Adds the fonts to the current ImGui context's atlas, each size multiplied by
  // `scale` (the player's text size), so that large text is rasterised sharp
  // rather than stretched. Valid after ImGui::CreateContext and before the
  // backend builds the font texture (to change the scale: clear the atlas, load
  // again, and have the backend make the texture again). Falls back to ImGui's
  // built-in font (logged) when no font file is found.
  bool Load(float scale = 1);

  // Notes the characters of `utf8` beyond ASCII that a text may hold and the
  // atlas lacks; true when there was one (the atlas is then made again: clear
  // it and Load, as for another scale). Cheap for ASCII text.
  bool Use(std::string_view utf8);
  // Characters beyond ASCII the atlas holds (or will, at the next Load).
  size_t extra_glyphs() const { return extra_.size(); }
  // Once the texture is made: the font files' bytes go (a later Load reads the
  // files again).
  void ReleaseFiles();

  // The font for drawing at `size` pixels (already scaled).
  ImFont* Pick(float size, bool bold) const;
  // The largest font smaller than `size` pixels; nullptr when there is none.
  ImFont* Below(float size, bool bold) const;
  float scale() const { return scale_; }

 private:
  // The glyph ranges of the small and the display sizes, as ImGui wants them
  // (pairs, ending with 0); they live until the atlas is made again.
  void MakeRanges();
  static std::vector<unsigned char> ReadFile(const std::filesystem::path& file);

  float scale_ = 1;
  std::vector<ImWchar> extra_;  // sorted: the characters beyond ASCII in use
  std::vector<ImWchar> text_ranges_, display_ranges_;
  std::vector<unsigned char> regular_file_, bold_file_;  // until ReleaseFiles
  std::array<ImFont*, kSizes.size()> regular_{};
  std::array<ImFont*, kSizes.size()> bold_{};
};

}  // namespace pd::app::render
