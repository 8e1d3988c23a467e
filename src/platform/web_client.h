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

namespace pd::platform {

// Why a post got no HTTP reply, for what the player is told: a server that
// cannot be reached is worth retrying, one whose certificate is not trusted is
// not (it would be refused again).
enum class WebProblem {
  kNone,         // a reply arrived
  kUnreachable,  // refused, unreachable, reset, broken off, too large
  kUntrusted,    // the server's certificate is not trusted (or cannot be checked)
  kTimedOut,     // no reply within the transport's bounds
};

struct WebResult {
  bool connection_error = false;  // true: no HTTP reply at all
  long status = 0;                // HTTP status when a reply arrived
  std::string body;
  std::string error;                       // transport's description of a connection error
  WebProblem problem = WebProblem::kNone;  // set with connection_error
};

struct WebRequest {
  std::string url;
  wire::Form form;
};

// The transport: libcurl in production, a scripted fake in tests. Completion
// callbacks run on the main thread, inside Pump(), in the order the posts
// finished; Post, Cancel and Pump are called on the main thread only.
class WebTransport {
 public:
  virtual ~WebTransport() = default;
  using Callback = std::function<void(WebResult)>;
  // Starts a post; returns an id for Cancel.
  virtual uint64_t Post(WebRequest request, Callback done) = 0;
  // Aborts a post in flight; its callback is never called, also when it had
  // finished and was waiting for the next Pump.
  virtual void Cancel(uint64_t id) = 0;
  // Runs the callbacks of the posts that finished. Called once per loop
  // iteration by the engine; never blocks.
  virtual void Pump() = 0;
  // Number of posts started and not yet called back or cancelled.
  virtual size_t in_flight() const = 0;
  // While on, keeps a connection to the origin of `url` open so that the next
  // post there needs no new connection (the title screen turns it on for the
  // sign-in). A transport without connections ignores it.
  virtual void KeepWarm(const std::string& url, bool on) {
    (void)url;
    (void)on;
  }
};

// What components use: `co_await web.Post(url, form)` inside a task.
class WebClient {
 public:
  using Observer = std::function<void(const WebResult&)>;

  explicit WebClient(WebTransport& transport)
      : transport_(&transport), observers_(std::make_shared<Observers>()) {}
  ExternalAwait<WebResult> Post(std::string url, wire::Form form);
  WebTransport& transport() const { return *transport_; }

  // Calls `observer` with the outcome of every post that is handled from now on
  // (before the task that posted it sees it), for as long as the returned handle
  // is kept (it may outlive this client). Whoever watches whether the web
  // service can be reached uses this.
  [[nodiscard]] std::shared_ptr<void> Observe(Observer observer);

 private:
  struct Observers {
    uint64_t next_id = 1;
    std::vector<std::pair<uint64_t, Observer>> list;
  };
  WebTransport* transport_;
  std::shared_ptr<Observers> observers_;
};

struct CurlTransportOptions {
  std::string ca_file;  // extra CA bundle to trust; empty: the system store
  // A request that makes no progress (no byte sent or received) for this long
  // ends as a connection error; a slow reply that keeps arriving is waited for,
  // but no longer than `deadline_s` from the start of the post in all (a reply
  // dripped a byte at a time would otherwise never end).
  double stall_s = 60;
  double deadline_s = 30;
  // A reply larger than this is dropped as a connection error.
  size_t max_reply_bytes = 1u << 20;
};

// The production transport: libcurl's multi interface driven by a thread of its
// own (so that each protocol step goes on between frames), HTTPS only,
// certificate and host name checks always on. A post to any other scheme is a
// connection error, and so is a transfer that breaks off after the status line
// (a truncated body is no reply).
std::unique_ptr<WebTransport> MakeCurlTransport(CurlTransportOptions options);

}  // namespace pd::platform
