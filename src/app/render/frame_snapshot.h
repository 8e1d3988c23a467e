// What a frame would put on the screen, kept so that the next frame can tell
// whether it changed anything: the draw lists' vertices, indices and commands,
// and the rectangles the surface fills itself. A window draws and presents a
// frame only when it differs from the one on screen, so an idle screen costs
// the laying out and no pixels (an animation, a countdown second, the pointer
// over a button, a text caret's blink all change the draw lists).
#pragma once

#include <cstdint>
#include <vector>

#include <imgui.h>

namespace pd::app::render {

class FrameSnapshot {
 public:
  // True when `data` draws exactly what the kept frame drew; the kept frame is
  // then `data`'s from now on either way. `direct_fill`: the surface's callback
  // for its own rectangles (their DirectFill values are compared, not their
  // addresses, which change every frame); nullptr when it has none.
  bool SameAsLast(const ImDrawData& data, ImDrawCallback direct_fill);
  // The next frame counts as changed whatever it draws (the pixels on screen
  // were lost or never made).
  void Forget() { valid_ = false; }

 private:
  std::vector<uint8_t> last_;
  std::vector<uint8_t> current_;
  bool valid_ = false;
};

}  // namespace pd::app::render
