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

// Where and how the web service listens: the HTTPS server's options.
using WebOptions = HttpOptions;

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
