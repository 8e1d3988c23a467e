// The program's start-up, in the order it runs from the configuration
// (config.h): the store's options and the store, the certificates, the demo
// accounts and content, then the servers of one process.
//
//   auto options = StoreOptionsFor(config, /*command=*/false);
//   auto db = OpenStore(config, std::move(*options));
//   Servers servers(service, config);
//   if (auto started = servers.Start(*tls); !started) ...started.error().message...
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "devserver/adnet/advert_network.h"
#include "devserver/app/config.h"
#include "devserver/doors/game_server.h"
#include "devserver/doors/tls_certs.h"
#include "devserver/doors/web.h"
#include "devserver/fanout/redis_fanout.h"
#include "devserver/fanout/redis_limits.h"
#include "devserver/service/service.h"
#include "devserver/store/store.h"
#include "devserver/store/store_rules.h"

namespace pd::devserver::app {

// The store's options from the configuration: its file, clock, puzzle seed,
// password cost and, when the program serves, the draw's key (read, or made on
// the first run). `command`: the program only reads the store and stops, so the
// SQLite file must exist already. Fails, saying why, when it cannot go on.
Result<store::StoreOptions> StoreOptionsFor(const Config& config, bool command);
// The store the configuration names: SQLite (the default), or PostgreSQL.
Result<std::unique_ptr<store::Store>> OpenStore(const Config& config, store::StoreOptions options);
// The CA and the web service's certificate in `folder`: an earlier run's, or
// made now.
Result<doors::TlsFiles> EnsureCertificates(const std::filesystem::path& folder,
                                           const std::string& web_address,
                                           const std::vector<std::string>& names = {});
// The web service's certificate: the operator's (--tls-certificate, --tls-key),
// or the data folder's own, made on the first run for --tls-names.
Result<doors::TlsFiles> CertificatesFor(const Config& config);
// The demo player, the moderator and the sample content, each when missing
// (--seed-demo); a failure is logged and the program goes on.
void SeedDemo(store::Store& db, const Config& config);

// The servers of one process: the chat fan-out, the game server and the web
// service, started in that order (the fan-out takes chat before the game server
// takes players; the game server installs the chat listener the web service
// uses) and stopped web service first.
class Servers {
 public:
  Servers(service::Service& service, const Config& config);
  ~Servers();  // Stop()
  Servers(const Servers&) = delete;
  Servers& operator=(const Servers&) = delete;

  // Fails, saying which server, when one cannot start; those started by then
  // are stopped.
  Result<void> Start(const doors::TlsFiles& tls);
  // Idempotent.
  void Stop();
  // Takes no new connection and lets what is in flight finish, within `bound`
  // for both servers together; false when it ran out. Stop() follows.
  bool Drain(std::chrono::milliseconds bound);
  // The renewed certificate for new connections; the one in use stays on failure.
  Result<void> ReloadCertificate(const doors::TlsFiles& tls);

  // Valid between Start and Stop (the fan-out: null without Redis).
  doors::WebService& web() { return *web_; }
  doors::GameServer& game() { return *game_; }
  fanout::RedisFanout* redis() { return fanout_.get(); }

 private:
  Result<void> StartFanout();
  // The advert network's key, read or made, handed to the service.
  Result<void> LoadAdvertNetwork();

  service::Service& service_;
  const Config& config_;
  std::unique_ptr<fanout::RedisFanout> fanout_;
  std::optional<adnet::AdvertNetworkKey> advert_network_;
  std::unique_ptr<fanout::RedisLimits> limits_;
  std::unique_ptr<doors::GameServer> game_;
  std::unique_ptr<doors::WebService> web_;
};

}  // namespace pd::devserver::app
