// Input state for one loop iteration: keys that went down this frame and typed
// text. The front end feeds it; the engine clears it at the end of each iteration.
#pragma once

#include <set>
#include <string>

namespace pd {

enum class Key { kReturn, kEscape, kBackspace, kTab };

class Input {
 public:
  bool GetKeyDown(Key key) const { return down_.count(key) > 0; }
  void PressKey(Key key) { down_.insert(key); }
  void EndFrame() { down_.clear(); }

 private:
  std::set<Key> down_;
};

}  // namespace pd
