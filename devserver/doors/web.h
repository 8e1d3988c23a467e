// The web service over HTTPS: the eleven form-post endpoints of the client, each
// answered by Service, on the event-driven HTTPS server of http_server.h; and,
// when given them, the built web client at / (static_site.h) and the browser's
// game link, a WebSocket upgrade at /link handed to the game server's link.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "devserver/common/repeat_log.h"
#include "devserver/doors/http_server.h"
#include "devserver/doors/static_site.h"
#include "devserver/service/service.h"
#include "wire/form.h"

namespace pd::devserver::doors {

class LinkServer;

// Where and how the web service listens: the HTTPS server's options.
using WebOptions = HttpOptions;

class WebService {
 public:
  explicit WebService(service::Service& service);
  ~WebService();
  WebService(const WebService&) = delete;
  WebService& operator=(const WebService&) = delete;

  // Before Start: serves `site` to GET requests.
  void ServeSite(StaticSite site);
  // Before Start: takes WebSocket upgrades at /link for `link` (which must
  // outlive this service and share its loops: WebOptions::loops =
  // &link.loops()). The upgrade's Origin must be the page's own (https:// and
  // the Host it asked) or one of `allowed_origins`; any other is refused, so a
  // page elsewhere cannot open a player's link.
  void AcceptLinks(LinkServer& link, std::vector<std::string> allowed_origins = {});

  // Binds and starts serving on threads of its own. Fails when the certificate
  // cannot be loaded or the address cannot be bound.
  Result<void> Start(const WebOptions& options);
  // Stops accepting and waits for every thread. Safe to call twice.
  void Stop();
  int port() const { return http_.port(); }
  HttpServer::Stats stats() const { return http_.stats(); }
  size_t connection_count() const { return http_.connection_count(); }
  size_t connection_count(const std::string& address) const {
    return http_.connection_count(address);
  }

  // The reply to one request, as a worker of the HTTPS server computes it (also
  // before Start, without sockets: the fuzz target of the endpoints drives it).
  // Valid on any thread; never throws.
  HttpReply Answer(const HttpRequest& request);
  bool Drain(std::chrono::milliseconds bound) { return http_.Drain(bound); }
  Result<void> ReloadCertificate(const std::string& cert, const std::string& key) {
    return http_.ReloadCertificate(cert, key);
  }

 private:
  // The reply body of the endpoint, or the failure that becomes a server error;
  // nullopt when no endpoint has that path.
  std::optional<Result<std::string>> Route(const HttpRequest& request, const wire::Form& form);

  service::Service& service_;
  std::optional<StaticSite> site_;
  HttpServer http_;
  common::RepeatLog log_;
};

}  // namespace pd::devserver::doors
