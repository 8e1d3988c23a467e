// DejaVu Sans (fonts-dejavu-core) loaded into ImGui's atlas at a few sizes, regular
// and bold; text is drawn from the nearest loaded size at or above the asked one.
#pragma once

#include <array>
#include <filesystem>

#include <imgui.h>

namespace pd::app {

class FontSet {
 public:
  static constexpr std::array<float, 6> kSizes = {14, 18, 24, 30, 40, 56};

  // Adds the fonts to the current ImGui context's atlas. Valid after
  // ImGui::CreateContext and before the backend builds the font texture. Falls
  // back to ImGui's built-in font (logged) when the files are missing.
  bool Load(const std::filesystem::path& font_dir);

  // The font for drawing at `size` pixels.
  ImFont* Pick(float size, bool bold) const;

 private:
  std::array<ImFont*, kSizes.size()> regular_{};
  std::array<ImFont*, kSizes.size()> bold_{};
};

}  // namespace pd::app
