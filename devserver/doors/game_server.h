// The game server on top of the event-driven link (link_server.h): binds each
// connection to a signed-in player through SET_NAME or RECONNECT_ME with the link
// token of the player's session (never the session itself, which works only on
// the web), answers the client's messages, broadcasts chat (encoded once for
// every recipient), and logs idle players out. A player holds at most a few
// connections: binding one more closes that player's oldest.
// When the store fails under a message, the failure is logged and nothing is
// sent for it: no made-up player data, count or empty list.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

#include "base/result.h"
#include "devserver/common/repeat_log.h"
#include "devserver/common/throttle.h"
#include "devserver/doors/link_server.h"
#include "devserver/service/service.h"

namespace pd::devserver::doors {

struct GameServerOptions {
  std::string address = "127.0.0.1";
  uint16_t port = 7781;  // 0: any free port (see GameServer::port)
  // How often idle connections are looked for; the idle time itself is a setting.
  std::chrono::milliseconds idle_check_interval{1000};
  size_t threads = 0;                     // event loops; 0: one per core
  size_t max_per_address = 128;           // connections from one address
  size_t max_unbound_per_address = 16;    // of those, bound to no player yet
  size_t max_connections_per_player = 4;  // binding one more closes the oldest
  size_t max_queued_bytes = 1024 * 1024;  // per connection, unread by its client
  int send_buffer_bytes = 0;              // SO_SNDBUF; 0: the system's
  // Behind a load balancer (LinkOptions has the details).
  TrustedNetworks trusted_proxies{};
  bool setup_behind_balancer = false;
  std::string balancer_datagram_address{};
};

class GameServer final : public LinkHandler {
 public:
  GameServer(service::Service& service, GameServerOptions options);
  ~GameServer() override;
  GameServer(const GameServer&) = delete;
  GameServer& operator=(const GameServer&) = delete;

  // Also installs the chat listener on the service, so that chat that arrives
  // over the web reaches the connected players too.
  Result<void> Start();
  // Takes no more players and sends each what is queued for it, then closes its
  // connection; true when every connection had ended within `bound`.
  bool Drain(std::chrono::milliseconds bound) { return link_.drain(bound); }
  void Stop();

  // The port the game server listens on (TCP and datagrams); valid after Start().
  uint16_t port() const { return link_.port(); }
  // Connections bound to a player.
  size_t bound_count() const;
  LinkServer& link() { return link_; }

  void on_connect(ConnectionId connection, uint16_t client_id) override;
  void on_message(ConnectionId connection, uint16_t tag, std::span<const uint8_t> payload) override;
  void on_disconnect(ConnectionId connection, std::string_view reason) override;

 private:
  struct Client {
    int64_t player_id = 0;  // 0: no valid session bound yet
    std::string session;
    std::chrono::steady_clock::time_point last_activity;
    std::chrono::steady_clock::time_point connected_at;
    // A SET_NAME was refused (version, device or session): RECONNECT_ME may not
    // bind this connection afterwards.
    bool refused = false;
    // The bound session's sign-in announced advert receipts.
    bool receipts = false;
    common::TokenBucket chat;  // chat messages of this connection
  };

  void HandleSetName(ConnectionId c, std::span<const uint8_t> payload);
  void HandleReconnect(ConnectionId c, std::span<const uint8_t> payload);
  void HandleBound(ConnectionId c, const Client& client, uint16_t tag,
                   std::span<const uint8_t> payload);
  // The player whose session `session` is, or nullopt when it is not theirs.
  Result<std::optional<int64_t>> Bind(ConnectionId c, std::string_view email,
                                      std::string_view session);
  Result<void> SetName(ConnectionId c, std::span<const uint8_t> payload);
  Result<void> Reconnect(ConnectionId c, std::span<const uint8_t> payload);
  // The version and device checks of SET_NAME; false (answered, the connection
  // marked refused) when one fails.
  Result<bool> PassesChecks(ConnectionId c, int64_t player_id, std::string_view version,
                            std::string_view device);
  // Runs the checks, records their outcome for a later RECONNECT_ME on a fresh
  // link, and binds `c` when they pass; false when one failed.
  Result<bool> CheckAndBind(ConnectionId c, int64_t player_id, std::string_view session,
                            std::string_view version, std::string_view device);
  void MarkRefused(ConnectionId c);
  // Binds `c` to the player; closes the player's oldest connection beyond the bound.
  void BindConnection(ConnectionId c, int64_t player_id, std::string_view session, bool receipts);
  bool TakeChatToken(ConnectionId c);
  Result<void> SendPlayerData(ConnectionId c, int64_t player_id);
  // Counts one advert within the period's maximum and answers with the count.
  Result<void> AwardAndUpdate(ConnectionId c, const Client& client, store::AdvertKind kind,
                              std::string_view award, std::string_view receipt);
  Result<void> Answer(ConnectionId c, const Client& client, uint16_t tag,
                      std::span<const uint8_t> payload);
  // To every connection bound to a player in `audience` (by default, everyone).
  void SendToBound(uint16_t tag, std::span<const uint8_t> payload,
                   const service::ChatAudience& audience = {});
  void UnbindPlayer(int64_t player_id);
  // Under mutex_: forgets `c` among its player's connections.
  void ForgetBindingLocked(ConnectionId c, int64_t player_id);
  void IdleLoop();

  service::Service& service_;
  GameServerOptions options_;
  common::RepeatLog log_;
  LinkServer link_;

  // Held for the whole hand-out of one chat change, so that two changes reach
  // every connection in one order: a removal handed out by a player who saw the
  // message cannot overtake the message on the way to a connection of another
  // loop. Taken before mutex_.
  std::mutex hand_out_mutex_;
  mutable std::mutex mutex_;
  std::unordered_map<ConnectionId, Client> clients_;
  // Each player's bound connections, oldest first.
  std::unordered_map<int64_t, std::vector<ConnectionId>> by_player_;

  std::mutex idle_mutex_;
  std::condition_variable idle_cv_;
  bool stopping_ = false;
  std::thread idle_thread_;
};

}  // namespace pd::devserver::doors
