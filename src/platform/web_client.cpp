#include "platform/web_client.h"

#include <algorithm>

namespace pd::platform {

ExternalAwait<WebResult> WebClient::Post(std::string url, wire::Form form) {
  ExternalAwait<WebResult> a;
  WebTransport* transport = transport_;
  auto id = std::make_shared<uint64_t>(0);
  a.start = [transport, id, observers = observers_, url = std::move(url),
             form = std::move(form)](std::function<void(WebResult)> done) mutable {
    auto told = [observers, done = std::move(done)](WebResult result) {
      // A copy of the list: an observer may remove itself.
      const auto list = observers->list;
      for (const auto& [observer_id, observer] : list) observer(result);
      done(std::move(result));
    };
    *id = transport->Post(WebRequest{std::move(url), std::move(form)}, std::move(told));
  };
  // A task that ends with its owner aborts its request: the reply is never handled.
  a.cancel = [transport, id] { transport->Cancel(*id); };
  return a;
}

std::shared_ptr<void> WebClient::Observe(Observer observer) {
  const uint64_t id = observers_->next_id++;
  observers_->list.emplace_back(id, std::move(observer));
  std::weak_ptr<Observers> weak = observers_;
  // The handle holds the id; its end removes the observer if the list lives.
  return std::shared_ptr<void>(new uint64_t(id), [weak](void* held) {
    auto* id = static_cast<uint64_t*>(held);
    if (auto list = weak.lock()) {
      std::erase_if(list->list, [id](const auto& entry) { return entry.first == *id; });
    }
    delete id;
  });
}

}  // namespace pd::platform
