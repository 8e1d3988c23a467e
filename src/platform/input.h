// Input state for one loop iteration: keys that went down this frame and typed
// text. The front end feeds it; the engine clears it at the end of each iteration.
#pragma once

#include <cstdint>
#include <string>

namespace pd::platform {

enum class Key {
  kReturn,
  kEscape,
  kBackspace,
  kTab,
  kDelete,
  kUp,
  kDown,
  kLeft,
  kRight,
  // The digit keys, top row or keypad alike: kDigit1 + (d - 1) for d = 1 to 9.
  kDigit1,
  kDigit2,
  kDigit3,
  kDigit4,
  kDigit5,
  kDigit6,
  kDigit7,
  kDigit8,
  kDigit9,
};

// The key of digit `d` (1 to 9).
constexpr Key DigitKey(int d) {
  return static_cast<Key>(static_cast<int>(Key::kDigit1) + d - 1);
}

class Input {
 public:
  bool GetKeyDown(Key key) const { return (down_ & Bit(key)) != 0; }
  // Any key at all went down this frame (most frames have none).
  bool AnyKeyDown() const { return down_ != 0; }
  void PressKey(Key key) { down_ |= Bit(key); }
  void EndFrame() { down_ = 0; }

 private:
  static constexpr uint32_t Bit(Key key) { return uint32_t{1} << static_cast<int>(key); }
  static_assert(static_cast<int>(Key::kDigit9) < 32, "one bit a key");
  uint32_t down_ = 0;
};

}  // namespace pd::platform
