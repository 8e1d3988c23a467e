// HTTPS form posts. The outcome of a post is either a connection error (no HTTP
// reply was received at all) or an HTTP status with the body as text; an error
// status is a reply like any other.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/task.h"
#include "wire/form.h"

namespace pd {

struct WebResult {
  bool connection_error = false;  // true: no HTTP reply at all
  long status = 0;                // HTTP status when a reply arrived
  std::string body;
  std::string error;  // transport's description of a connection error
};

struct WebRequest {
  std::string url;
  Form form;
};

// The transport: libcurl in production, a scripted fake in tests. Completion
// callbacks run on the main thread, inside Pump().
class WebTransport {
 public:
  virtual ~WebTransport() = default;
  using Callback = std::function<void(WebResult)>;
  // Starts a post; returns an id for Cancel.
  virtual uint64_t Post(WebRequest request, Callback done) = 0;
  // Aborts a post in flight; its callback is never called.
  virtual void Cancel(uint64_t id) = 0;
  // Drives transfers and runs the callbacks of finished ones. Called once per loop
  // iteration by the engine; never blocks.
  virtual void Pump() = 0;
  // Number of posts started and not yet finished or cancelled.
  virtual size_t in_flight() const = 0;
};

// What components use: `co_await web.Post(url, form)` inside a task.
class WebClient {
 public:
  explicit WebClient(WebTransport& transport) : transport_(&transport) {}
  ExternalAwait<WebResult> Post(std::string url, Form form);
  WebTransport& transport() const { return *transport_; }

 private:
  WebTransport* transport_;
};

struct CurlTransportOptions {
  std::string ca_file;  // extra CA bundle to trust; empty: the system store
  long connect_timeout_ms = 0;  // 0: no limit beyond libcurl's default
};

// The production transport: libcurl's multi interface, HTTPS only, certificate
// and host name checks always on. A post to any other scheme is a connection error.
std::unique_ptr<WebTransport> MakeCurlTransport(CurlTransportOptions options);

}  // namespace pd
