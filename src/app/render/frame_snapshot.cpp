/*
 * Flattens a frame's draw data into one run of bytes, so that comparing two frames is comparing
 * two vectors. SameAsLast writes the display's geometry, then each list's vertices, indices and
 * commands, through helpers that append to the buffer they are given. The two buffers trade places
 * at each call.
 */
#include "app/render/frame_snapshot.h"

#include <cstring>

#include "app/render/surface.h"

namespace pd::app::render {

namespace {

// Copies the raw bytes of `value`, so T must be trivially copyable and free of padding, whose
// stray bytes could make equal values differ.
template <class T>
void Append(std::vector<uint8_t>& out, const T& value) {
  const size_t at = out.size();
  out.resize(at + sizeof(T));
  std::memcpy(out.data() + at, &value, sizeof(T));
}

void AppendBytes(std::vector<uint8_t>& out, const void* data, size_t size) {
  // An empty ImGui buffer may have null data, which memcpy must not be given even for no bytes.
  if (size == 0) return;
  const size_t at = out.size();
  out.resize(at + size);
  std::memcpy(out.data() + at, data, size);
}

// A draw command's fields that decide its pixels (the command's own bytes may
// hold padding, and a callback's user data is a pointer into this frame).
void AppendCommand(std::vector<uint8_t>& out, const ImDrawCmd& cmd, ImDrawCallback direct_fill) {
  Append(out, cmd.ClipRect);
  Append(out, reinterpret_cast<uintptr_t>(cmd.TextureId));
  Append(out, cmd.VtxOffset);
  Append(out, cmd.IdxOffset);
  Append(out, cmd.ElemCount);
  Append(out, reinterpret_cast<uintptr_t>(cmd.UserCallback));
  // The first test keeps a plain command, whose callback is null, from matching a null
  // `direct_fill`.
  if (cmd.UserCallback && cmd.UserCallback == direct_fill && cmd.UserCallbackData) {
    const auto& f = *static_cast<const DirectFill*>(cmd.UserCallbackData);
    // The colour packs into one integer: r=1, g=2, b=3, a=4 gives 0x04030201.
    const int32_t fill[] = {f.x, f.y, f.w, f.h,
                            static_cast<int32_t>(uint32_t{f.r} | uint32_t{f.g} << 8 |
                                                 uint32_t{f.b} << 16 | uint32_t{f.a} << 24)};
    Append(out, fill);
  } else {
    Append(out, reinterpret_cast<uintptr_t>(cmd.UserCallbackData));
  }
}

}  // namespace

bool FrameSnapshot::SameAsLast(const ImDrawData& data, ImDrawCallback direct_fill) {
  current_.clear();
  Append(current_, data.DisplayPos);
  Append(current_, data.DisplaySize);
  Append(current_, data.FramebufferScale);
  Append(current_, data.CmdListsCount);
  for (int i = 0; i < data.CmdListsCount; ++i) {
    const ImDrawList& list = *data.CmdLists[i];
    // Each count goes before its data, so bytes cannot pass from one array to the next and still
    // compare equal.
    Append(current_, list.VtxBuffer.Size);
    AppendBytes(current_, list.VtxBuffer.Data, sizeof(ImDrawVert) * list.VtxBuffer.Size);
    Append(current_, list.IdxBuffer.Size);
    AppendBytes(current_, list.IdxBuffer.Data, sizeof(ImDrawIdx) * list.IdxBuffer.Size);
    Append(current_, list.CmdBuffer.Size);
    for (const ImDrawCmd& cmd : list.CmdBuffer) AppendCommand(current_, cmd, direct_fill);
  }
  const bool same = valid_ && current_ == last_;
  // Swapping, after the comparison, keeps both allocations for reuse; the older frame's bytes are
  // cleared at the next call.
  last_.swap(current_);
  valid_ = true;
  return same;
}

}  // namespace pd::app::render
