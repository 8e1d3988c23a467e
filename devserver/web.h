// The web service over HTTPS: the eleven form-post endpoints of the client, each
// answered by Service, on the event-driven HTTPS server of http_server.h.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "devserver/http_server.h"
#include "devserver/repeat_log.h"
#include "devserver/service.h"

namespace pd::devserver {

struct WebOptions {
  std::string address = "127.0.0.1";
  int port = 8443;  // 0: any free port (see WebService::port)
  std::string cert_file;
  std::string key_file;
  size_t io_threads = 0;             // event loops; 0: one per core
  size_t workers = 8;                // threads that answer requests (sign-in hashes ~85 ms)
  size_t max_queued_requests = 256;  // waiting for a worker; one more is answered 503
  std::chrono::milliseconds request_timeout{10000};  // head and body of one request
  size_t max_header_bytes = 8 * 1024;
  size_t max_header_fields = 64;
  size_t max_body_bytes = 16 * 1024;
};

class WebService {
 public:
  explicit WebService(Service& service);
  ~WebService();
  WebService(const WebService&) = delete;
  WebService& operator=(const WebService&) = delete;

  // Binds and starts serving on threads of its own. False (logged) when the
  // certificate cannot be loaded or the address cannot be bound.
  bool Start(const WebOptions& options);
  // Stops accepting and waits for every thread. Safe to call twice.
  void Stop();
  int port() const { return http_.port(); }
  HttpServer::Stats stats() const { return http_.stats(); }

 private:
  HttpReply Answer(const HttpRequest& request);

  Service& service_;
  HttpServer http_;
  RepeatLog log_;
};

}  // namespace pd::devserver
