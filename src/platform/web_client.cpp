#include "platform/web_client.h"

namespace pd::platform {

ExternalAwait<WebResult> WebClient::Post(std::string url, wire::Form form) {
  ExternalAwait<WebResult> a;
  WebTransport* transport = transport_;
  auto id = std::make_shared<uint64_t>(0);
  a.start = [transport, id, url = std::move(url),
             form = std::move(form)](std::function<void(WebResult)> done) mutable {
    *id = transport->Post(WebRequest{std::move(url), std::move(form)}, std::move(done));
  };
  // A task that ends with its owner aborts its request: the reply is never handled.
  a.cancel = [transport, id] { transport->Cancel(*id); };
  return a;
}

}  // namespace pd::platform
