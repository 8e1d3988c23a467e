#include "platform/audio_output.h"

#include <algorithm>
#include <cctype>

namespace pd::platform {

std::filesystem::path ClipPath(const std::filesystem::path& assets_dir, const std::string& clip) {
  if (clip.empty() || clip.front() == '/' || clip.find("..") != std::string::npos ||
      clip.find('\\') != std::string::npos) {
    return {};
  }
  // Resource folders are capitalised in the resource names ("Sounds/...") and
  // lower case on disk ("sounds/...").
  std::string rel = clip;
  size_t slash = rel.find('/');
  size_t folder_end = slash == std::string::npos ? 0 : slash;
  std::transform(rel.begin(), rel.begin() + static_cast<std::ptrdiff_t>(folder_end), rel.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return assets_dir / (rel + ".ogg");
}

}  // namespace pd::platform
