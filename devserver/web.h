// The web service over HTTPS: the eleven form-post endpoints of the client, each
// answered by Service. cpp-httplib's SSL server with its own thread pool.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "base/result.h"
#include "devserver/service.h"

namespace httplib {
class SSLServer;
}

namespace pd::devserver {

struct WebOptions {
  std::string address = "127.0.0.1";
  int port = 8443;  // 0: any free port (see WebService::port)
  std::string cert_file;
  std::string key_file;
  // cpp-httplib serves each connection on one pool thread for as long as it is
  // kept alive, so the pool bounds the clients served at once.
  int threads = 64;
  int keep_alive_s = 2;
  size_t max_body_bytes = 16 * 1024;
};

class WebService {
 public:
  explicit WebService(Service& service);
  ~WebService();
  WebService(const WebService&) = delete;
  WebService& operator=(const WebService&) = delete;

  // Binds and starts serving on a thread of its own. Fails when the certificate
  // cannot be loaded or the address cannot be bound.
  Result<void> Start(const WebOptions& options);
  // Stops accepting and waits for the serving thread. Safe to call twice.
  void Stop();
  int port() const { return port_; }

 private:
  void Route();

  Service& service_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace pd::devserver
