// An HTTPS server on Boost.Beast for the web service: TLS and HTTP/1.1 on a pool
// of event loops, the handler's work on a bounded pool of workers. What a
// hostile client meets:
// - one deadline for the TLS handshake, and one for each request's head and body
//   together, counted from the moment the server waits for it (a client that
//   trickles a byte at a time is cut off when it passes, however it paces them);
// - a bound on the size of the head and on its number of header lines, and on
//   the body;
// - a bounded queue of requests waiting for a worker: when it is full the
//   request is answered 503 at once rather than queued without end;
// - a bound on the connections open at once, and a lower one on those from one
//   client address (an IPv6 address by its /64): at either bound the connection
//   that has waited longest for its handshake or its request head, and at least
//   idle_shed_after, is closed to make room (of that address, at its own
//   bound); the newcomer is refused only when there is none.
//
//   HttpServer http;
//   auto started = http.Start(options, [](const HttpRequest& r) { return HttpReply{200, "ok"}; });
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "devserver/doors/proxy_protocol.h"

namespace pd::devserver::doors {

struct HttpSession;
class IoPool;
struct UpgradedStream;

struct HttpOptions {
  std::string address = "127.0.0.1";
  int port = 8443;  // 0: any free port (see HttpServer::port)
  std::string cert_file;
  std::string key_file;
  size_t io_threads = 0;             // event loops; 0: one per core
  size_t workers = 8;                // threads that run the handler
  size_t max_queued_requests = 256;  // waiting for a worker; one more is answered 503
  std::chrono::milliseconds handshake_timeout{10000};
  // The whole request, head and body, from the moment the server waits for it;
  // a connection kept alive between requests waits at most this long too.
  std::chrono::milliseconds request_timeout{10000};
  std::chrono::milliseconds write_timeout{10000};
  size_t max_header_bytes = 8 * 1024;
  size_t max_header_fields = 64;
  size_t max_body_bytes = 16 * 1024;
  size_t max_connections = 4096;
  size_t max_connections_per_address = 128;
  // How long a connection may wait for its handshake or its request head before
  // a newcomer at a bound may take its place.
  std::chrono::milliseconds idle_shed_after{2000};
  // Connections from these addresses (the load balancers) may start with a
  // PROXY protocol version 2 header before TLS, and requests on those that do
  // not may name their client in X-Forwarded-For (a balancer that ends TLS
  // itself); from anyone else neither is believed. Empty: the peer's own address
  // always stands.
  TrustedNetworks trusted_proxies{};
  // The requests answered on the connection's own loop instead of a worker: the
  // quick ones, which never wait long (no password hash, no puzzle generation),
  // so that they pay no hand-over between threads. Unset: every request goes to
  // a worker.
  std::function<bool(std::string_view path)> on_loop;
  // Loops to run on, owned elsewhere (the game link's, so that a connection
  // upgraded to the link stays on the loop it came in on); nullptr: a pool of
  // its own with `io_threads` loops. Shared loops are not stopped by Stop.
  IoPool* loops = nullptr;
};

struct HttpRequest {
  std::string method;  // POST, or GET
  std::string path;    // the target without its query
  std::string content_type;
  std::string accept_encoding;  // GET only
  std::string body;
  std::string remote_address;  // the client's IP address as text
};

struct HttpReply {
  HttpReply() = default;
  HttpReply(int s, std::string b) : status(s), body(std::move(b)) {}

  int status = 200;
  std::string body;
  std::string content_type = "text/plain; charset=utf-8";
  std::vector<std::pair<std::string, std::string>> headers;  // more header lines
};

// Runs on a worker thread (or, for the paths of HttpOptions::on_loop, on the
// connection's loop), several at once; must not throw (a throw is logged and
// answered 500).
// Runs on a worker thread, several at once; must not throw (a throw is logged
// and answered 500). Gets the POST requests, and the GET requests when the server
// serves files (HttpServer::ServeGet).
using HttpHandler = std::function<HttpReply(const HttpRequest&)>;
// Offered every GET request that asks to become a WebSocket, on the
// connection's loop. Returns true when it took the stream (moved out of
// `upgrade`); false: the request is refused (403) and the connection closed.
using UpgradeHandler = std::function<bool(UpgradedStream& upgrade)>;

// The body of every refusal the server makes by itself (413, 431, 503, ...):
// the client takes an empty body for a lost connection and posts the same form
// again at once, so a refusal must carry a word.
struct HttpRefusalWords {
  std::string bad_request = "bad request";
  std::string busy = "server busy";
  std::string server_error = "server error";  // a handler that threw
};

class HttpServer {
 public:
  HttpServer();
  ~HttpServer();  // Stop()
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Loads the certificate, binds and starts serving. Valid once per object.
  Result<void> Start(const HttpOptions& options, HttpHandler handler, HttpRefusalWords words = {});
  // Before Start: GET requests go to the handler too (otherwise they are
  // refused 405), and WebSocket upgrades to `upgrade` (otherwise refused).
  void ServeGet(bool on);
  void AcceptUpgrades(UpgradeHandler upgrade);
  // Stops accepting, closes every connection, lets running handlers finish and
  // joins every thread. Safe to call twice.
  void Stop();
  // Stops accepting, closes the connections waiting between requests and lets
  // those in the middle of one answer it (with Connection: close); true when
  // every connection had ended within `bound`. Stop() follows.
  bool Drain(std::chrono::milliseconds bound);
  // Loads another certificate and key (an operator's renewed ones): connections
  // made from now on use them, those open keep theirs. Nothing changes when
  // either file cannot be read or the key does not match.
  Result<void> ReloadCertificate(const std::string& cert_file, const std::string& key_file);
  int port() const;
  // Connections open now, in all and from the client address `address` (counted
  // as the bounds count it).
  size_t connection_count() const;
  size_t connection_count(const std::string& address) const;

  struct Stats {
    uint64_t connections = 0;  // accepted in all
    uint64_t refused = 0;      // closed at once by a connection bound
    uint64_t shed = 0;         // idle, closed to make room for a newcomer
    uint64_t timed_out = 0;    // cut off by a deadline
    uint64_t too_large = 0;    // head or body past its bound
    uint64_t busy = 0;         // answered 503
  };
  Stats stats() const;

 private:
  friend struct HttpSession;
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace pd::devserver::doors
