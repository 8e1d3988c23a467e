// An event of a vendor SDK, as the SDKs offer them: handlers are attached and
// detached by the app, and the SDK raises the event on the main thread. Each
// attachment gets an id; detaching an id that is not attached does nothing.
#pragma once

#include <functional>
#include <utility>
#include <vector>

namespace pd::platform {

template <class... Args>
class SdkEvent {
 public:
  using Handler = std::function<void(Args...)>;

  // Attaches `handler` after the ones already attached; returns its id (never 0).
  int Attach(Handler handler) {
    int id = next_id_++;
    handlers_.push_back({id, std::move(handler)});
    return id;
  }
  void Detach(int id) {
    std::erase_if(handlers_, [id](const Entry& e) { return e.id == id; });
  }
  void DetachAll() { handlers_.clear(); }
  size_t size() const { return handlers_.size(); }

  // Calls the attached handlers in attach order. A handler may attach or detach
  // (itself included) while it runs: the handlers called are the ones attached
  // when the event was raised and still attached when their turn comes. The SDK
  // keeps the event alive until Raise returns.
  void Raise(Args... args) {
    std::vector<int> ids;
    ids.reserve(handlers_.size());
    for (const Entry& e : handlers_) ids.push_back(e.id);
    for (int id : ids) {
      Handler handler;
      for (const Entry& e : handlers_) {
        if (e.id == id) handler = e.handler;
      }
      if (handler) handler(args...);
    }
  }

 private:
  struct Entry {
    int id;
    Handler handler;
  };
  std::vector<Entry> handlers_;
  int next_id_ = 1;
};

}  // namespace pd::platform
