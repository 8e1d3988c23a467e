// DejaVu Sans (fonts-dejavu-core), found through fontconfig, loaded into ImGui's atlas at a few
// sizes, regular and bold; text is drawn from the nearest loaded size at or above the asked one.
//
// The atlas is kept small, since the window's renderer holds a copy of it:
// glyphs are rasterised once (no oversampling), the texture is no taller than
// they need, and the large display sizes, which only titles, figures and
// effects use, hold printable ASCII and the currency signs alone. The renderer
// frees the atlas's pixels and font files once the texture is made (see
// SceneRenderer).
#pragma once

#include <array>
#include <filesystem>
#include <optional>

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

  // The font for drawing at `size` pixels (already scaled).
  ImFont* Pick(float size, bool bold) const;
  // The largest font smaller than `size` pixels; nullptr when there is none.
  ImFont* Below(float size, bool bold) const;
  float scale() const { return scale_; }

 private:
  float scale_ = 1;
  std::array<ImFont*, kSizes.size()> regular_{};
  std::array<ImFont*, kSizes.size()> bold_{};
};

}  // namespace pd::app::render
