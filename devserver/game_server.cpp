/*
 * Serves game clients over tagged binary messages: ties each connection to a player, then answers
 * its requests from the database and the service. on_message lets SET_NAME and RECONNECT_ME
 * through to bind a connection; other tags reach Answer only once it is bound. The per-connection
 * state in clients_ is guarded by mutex_, which is not held during database calls or sends, so
 * handlers look the connection up again before changing it. Chat goes out through the listener
 * that Start registers, and a separate thread drops idle and unbound connections.
 */
#include "devserver/game_server.h"

#include <spdlog/spdlog.h>

#include <vector>

#include "wire/payload.h"
#include "wire/tag.h"

namespace pd::devserver {
namespace {

using net::PayloadReader;
using net::PayloadWriter;
using net::Tags;

// The service settings are read once here, while the constructor builds the peer; the idle and
// advert limits are instead read again at each use.
GamePeerOptions PeerOptions(const GameServerOptions& o, const ServiceSettings& s) {
  GamePeerOptions p;
  p.address = o.address;
  p.port = o.port;
  p.max_connections = static_cast<size_t>(s.max_connections);
  p.max_frame_bytes = s.max_frame_bytes;
  // Chat broadcasts put frame after frame on each connection.
  p.tcp_nodelay = true;
  return p;
}

// A message that the store failed under: logged, and nothing goes out for it.
void LogFailure(ConnectionId c, uint16_t tag, const Result<void>& handled) {
  if (!handled) {
    spdlog::error("game: connection {}: {} failed: {}; nothing sent", c, net::TagText(tag), handled.error().message);
  }
}

}  // namespace

// PeerOptions reads options_, not the moved-from parameter, so options_ has to be declared before
// peer_ in the class: members are initialized in declaration order.
GameServer::GameServer(Service& service, GameServerOptions options)
    : service_(service), options_(std::move(options)), peer_(PeerOptions(options_, service.settings()), this) {}

GameServer::~GameServer() { Stop(); }

// The listener is set before the peer accepts clients, so the first chat message already has
// somewhere to go. The idle thread comes last, so a peer that fails to start leaves no thread
// behind.
Result<void> GameServer::Start() {
  service_.set_chat_listener(ChatListener{
      [this](const ChatRecord& r) {
        PayloadWriter w;
        w.WriteString(Service::ChatRecordText(r));
        SendToBound(Tags::SEND_CHAT, w.bytes());
      },
      [this](int64_t id) {
        // The id travels as decimal text, 42 as "42", under the same tag that clients use to
        // report a message.
        PayloadWriter w;
        w.WriteString(std::to_string(id));
        SendToBound(Tags::REPORT_CHAT, w.bytes());
      },
  });
  PD_TRY(peer_.start());
  {
    // Needed for a start after Stop: with the flag still set, IdleLoop would end at its first
    // wait.
    std::lock_guard lock(idle_mutex_);
    stopping_ = false;
  }
  idle_thread_ = std::thread([this] { IdleLoop(); });
  return Ok();
}

void GameServer::Stop() {
  {
    // Set under the lock, or the change could fall between IdleLoop's check and its sleep, and the
    // notification would be lost. The lock is released before the join, because the idle thread
    // needs it to wake up.
    std::lock_guard lock(idle_mutex_);
    stopping_ = true;
  }
  idle_cv_.notify_all();
  // Joined before the peer stops, so IdleLoop does not send or close on a stopped peer.
  if (idle_thread_.joinable()) idle_thread_.join();
  peer_.stop();
}

size_t GameServer::bound_count() const {
  std::lock_guard lock(mutex_);
  size_t n = 0;
  for (auto& [id, c] : clients_) n += c.player_id != 0 ? 1 : 0;
  return n;
}

void GameServer::on_connect(ConnectionId connection, uint16_t /*client_id*/) {
  std::lock_guard lock(mutex_);
  auto now = std::chrono::steady_clock::now();
  // player_id 0 marks a connection bound to no player. Both times start now: one measures silence,
  // the other how long binding takes.
  clients_[connection] = Client{0, {}, now, now};
}

void GameServer::on_disconnect(ConnectionId connection, std::string_view /*reason*/) {
  std::lock_guard lock(mutex_);
  // Does nothing when IdleLoop has already removed the entry.
  clients_.erase(connection);
}

void GameServer::on_message(ConnectionId connection, uint16_t tag, std::span<const uint8_t> payload) {
  Client client;
  {
    std::lock_guard lock(mutex_);
    auto it = clients_.find(connection);
    if (it == clients_.end()) return;
    // Any message counts as activity, even one that is ignored further down.
    it->second.last_activity = std::chrono::steady_clock::now();
    // A copy, so that handlers can run without the lock while other threads unbind or erase the
    // entry.
    client = it->second;
  }
  if (tag == Tags::SET_NAME) return HandleSetName(connection, payload);
  if (tag == Tags::RECONNECT_ME) return HandleReconnect(connection, payload);
  if (client.player_id == 0) {
    spdlog::warn("game: connection {}: {} before a valid session was bound; ignored", connection, net::TagText(tag));
    return;
  }
  HandleBound(connection, client, tag, payload);
}

// Has three outcomes: a failure when the store fails, nullopt when the e-mail is unknown or the
// session is not that player's, else the player's id. It leaves clients_ alone; the callers record
// the binding.
Result<std::optional<int64_t>> GameServer::Bind(ConnectionId c, std::string_view email, std::string_view session) {
  PD_TRY_ASSIGN(std::optional<PlayerRow> player, service_.db().FindPlayerByEmail(email));
  bool theirs = false;
  if (player) {
    PD_TRY_ASSIGN(theirs, service_.db().LinkTokenBelongsTo(session, player->id));
  }
  if (!theirs) {
    spdlog::warn("game: connection {}: the session does not belong to the player; ignored", c);
    return std::optional<int64_t>();
  }
  return std::optional<int64_t>(player->id);
}

void GameServer::HandleSetName(ConnectionId c, std::span<const uint8_t> payload) {
  LogFailure(c, Tags::SET_NAME, SetName(c, payload));
}

// Checks the session, then the version, then the device, and binds only when all three pass; a
// rejected version or device leaves the connection's binding as it was. Bad input returns Ok after
// a warning, since an error is kept for failures of the store.
Result<void> GameServer::SetName(ConnectionId c, std::span<const uint8_t> payload) {
  PayloadReader r(payload);
  auto email = r.ReadString();
  auto version = r.ReadString();
  auto device = r.ReadString();
  auto session = r.ReadString();
  if (!email || !version || !device || !session) {
    spdlog::warn("game: connection {}: SET_NAME without e-mail, version, device id and session; ignored", c);
    return Ok();
  }
  PD_TRY_ASSIGN(std::optional<int64_t> bound, Bind(c, *email, *session));
  if (!bound) return Ok();
  const int64_t player_id = *bound;
  ServiceSettings s = service_.settings();
  // The versions are compared as exact text: "1.4" does not match "1.4.0".
  if (s.force_wrong_version || *version != s.app_version) {
    peer_.send(c, Tags::VERSION_MISSMATCH, {});
    return Ok();
  }
  PD_TRY_ASSIGN(DeviceOutcome device_outcome, service_.db().BindDevice(*device, player_id));
  if (device_outcome == DeviceOutcome::kRefused) {
    spdlog::warn("game: player {}: device belongs to another player", player_id);
    peer_.send(c, Tags::DEVICE_ID, {});
    return Ok();
  }
  {
    std::lock_guard lock(mutex_);
    auto it = clients_.find(c);
    // The client may have disconnected during the database calls; writing through clients_[c]
    // would bring back an entry for a dead connection.
    if (it == clients_.end()) return Ok();
    it->second.player_id = player_id;
    it->second.session = *session;
  }
  return SendPlayerData(c, player_id);
}

void GameServer::HandleReconnect(ConnectionId c, std::span<const uint8_t> payload) {
  LogFailure(c, Tags::RECONNECT_ME, Reconnect(c, payload));
}

// Restores the binding alone: unlike SetName it reads no version or device and sends nothing back.
Result<void> GameServer::Reconnect(ConnectionId c, std::span<const uint8_t> payload) {
  PayloadReader r(payload);
  auto email = r.ReadString();
  auto session = r.ReadString();
  if (!email || !session) {
    spdlog::warn("game: connection {}: RECONNECT_ME without e-mail and session; ignored", c);
    return Ok();
  }
  PD_TRY_ASSIGN(std::optional<int64_t> bound, Bind(c, *email, *session));
  if (!bound) return Ok();
  std::lock_guard lock(mutex_);
  auto it = clients_.find(c);
  if (it == clients_.end()) return Ok();
  it->second.player_id = *bound;
  it->second.session = *session;
  return Ok();
}

Result<void> GameServer::SendPlayerData(ConnectionId c, int64_t player_id) {
  PD_TRY_ASSIGN(std::optional<PlayerRow> player, service_.db().FindPlayerById(player_id));
  if (!player) return Ok();  // deleted meanwhile: nobody to send data about
  PD_TRY_ASSIGN(Counters k, service_.db().GetCounters(player_id));
  auto i32 = [](int64_t v) { return static_cast<int32_t>(v); };
  PayloadWriter w;
  // The fields carry no names, so their order and types are the protocol: a client reads them by
  // position, and a change here needs the same change there.
  w.WriteInt32(service_.settings().prize_money)
      .WriteString(player->display_name)
      .WriteInt32(i32(player->ref_code))
      .WriteInt32(i32(player->referrals))
      .WriteInt32(i32(player->referral_tickets))
      .WriteInt32(i32(k.audio))
      .WriteInt32(i32(k.video))
      .WriteInt32(i32(k.tickets))
      .WriteInt32(i32(player->id))
      .WriteInt32(i32(k.first_login))
      .WriteInt32(i32(k.easy))
      .WriteInt32(i32(k.medium))
      .WriteInt32(i32(k.hard))
      .WriteInt32(player->admin ? 1 : 0);
  // The login is marked as seen only after the peer took the message, so a failed send leaves
  // first_login at 0 for the next time. This message itself still carries the 0.
  if (peer_.send(c, Tags::PLAYER_DATA, w.bytes()) && k.first_login == 0) {
    PD_TRY(service_.db().MarkFirstLoginSeen(player_id));
  }
  return Ok();
}

Result<void> GameServer::AwardAndUpdate(ConnectionId c, int64_t player_id, AdvertKind kind, int64_t maximum) {
  int64_t tickets = 0;
  // On a failure no count is known: none is sent rather than 0.
  PD_TRY_ASSIGN(AwardOutcome outcome, service_.db().AwardAdvert(player_id, kind, maximum, tickets));
  if (outcome == AwardOutcome::kLimitReached) {
    spdlog::info("game: player {}: {} advert above the period maximum not counted", player_id,
                 kind == AdvertKind::kAudio ? "audio" : "video");
  }
  // Also sent when the maximum was reached, with the count AwardAdvert put in tickets, so the
  // client gets an answer either way.
  SendUpdate(c, tickets);
  return Ok();
}

void GameServer::SendUpdate(ConnectionId c, int64_t tickets) {
  PayloadWriter w;
  w.WriteInt32(static_cast<int32_t>(tickets));
  peer_.send(c, Tags::UPDATE, w.bytes());
}

void GameServer::HandleBound(ConnectionId c, const Client& client, uint16_t tag, std::span<const uint8_t> payload) {
  LogFailure(c, tag, Answer(c, client, tag, payload));
}

Result<void> GameServer::Answer(ConnectionId c, const Client& client, uint16_t tag, std::span<const uint8_t> payload) {
  PayloadReader r(payload);
  // Taken afresh for each message, so changed advert limits apply from the next one.
  ServiceSettings s = service_.settings();
  switch (tag) {
    case Tags::ADVERT_COMPLETED: {
      auto source = r.ReadString();
      // The match is exact, case included; a missing or different source awards nothing and gets
      // no UPDATE.
      if (!source || (*source != "audiomob" && *source != "odeeo")) {
        spdlog::warn("game: player {}: advert from an unknown source ignored", client.player_id);
        return Ok();
      }
      return AwardAndUpdate(c, client.player_id, AdvertKind::kAudio, s.max_audio);
    }
    case Tags::ADVERT_COMPLETED_VIDEO: {
      return AwardAndUpdate(c, client.player_id, AdvertKind::kVideo, s.max_video);
    }
    case Tags::LEADERBOARD: {
      PD_TRY_ASSIGN(auto records, service_.LeaderboardRecords());
      PayloadWriter w;
      w.WriteStringArray(records);
      peer_.send(c, Tags::LEADERBOARD, w.bytes());
      return Ok();
    }
    case Tags::PREVIOUS_WINNERS: {
      PD_TRY_ASSIGN(auto records, service_.ResultsRecords());
      PayloadWriter w;
      w.WriteStringArray(records);
      peer_.send(c, Tags::PREVIOUS_WINNERS, w.bytes());
      return Ok();
    }
    case Tags::FETCH_CHAT: {
      PD_TRY_ASSIGN(auto records, service_.ChatRecords(client.player_id));
      PayloadWriter w;
      w.WriteStringArray(records);
      peer_.send(c, Tags::FETCH_CHAT, w.bytes());
      return Ok();
    }
    case Tags::SEND_CHAT: {
      auto text = r.ReadString();
      if (!text) return Ok();
      // A posted message reaches everyone, the sender included, through the
      // service's chat listener.
      PD_TRY(service_.HandleChatText(client.player_id, *text));
      return Ok();
    }
    case Tags::REPORT_CHAT:
    case Tags::BLOCK_CHAT: {
      auto id = r.ReadString();
      if (!id) return Ok();
      // Reports and blocks go to the service as chat text with a command in front: a report of
      // message 42 becomes "rodorEZreported42".
      std::string command = (tag == Tags::REPORT_CHAT ? "rodorEZreported" : "rodorEZblocked") + *id;
      PD_TRY(service_.HandleChatText(client.player_id, command));
      return Ok();
    }
    case Tags::DELETE_ACCOUNT: {
      // The password was checked over the web just before; without that check the
      // message alone deletes nothing.
      PD_TRY_ASSIGN(bool confirmed, service_.db().DeleteConfirmedOnLink(client.session, client.player_id));
      if (!confirmed) {
        spdlog::warn("game: player {}: account deletion without a password check; ignored", client.player_id);
        return Ok();
      }
      PD_TRY_ASSIGN(bool deleted, service_.db().DeletePlayer(client.player_id));
      // The confirmation goes to the asking connection only, but every connection of the player is
      // unbound, so later requests are not answered for a deleted id.
      if (deleted) {
        spdlog::info("game: account of player {} deleted", client.player_id);
        peer_.send(c, Tags::DELETE_ACCOUNT, {});
        UnbindPlayer(client.player_id);
      }
      return Ok();
    }
    default:
      spdlog::debug("game: player {}: {} needs no answer", client.player_id, net::TagText(tag));
      return Ok();
  }
}

// The ids are collected under the lock and sent to after its release, so a slow send holds up
// neither incoming messages nor callbacks that need mutex_.
void GameServer::SendToBound(uint16_t tag, std::span<const uint8_t> payload) {
  std::vector<ConnectionId> targets;
  {
    std::lock_guard lock(mutex_);
    targets.reserve(clients_.size());
    for (auto& [id, c] : clients_)
      if (c.player_id != 0) targets.push_back(id);
  }
  for (ConnectionId id : targets) peer_.send(id, tag, payload);
}

// connected_at stays as it was, so the bind limit still counts from the first connect: with a 30 s
// limit, a connection ten minutes old is closed at the next idle check unless it binds again
// first.
void GameServer::UnbindPlayer(int64_t player_id) {
  std::lock_guard lock(mutex_);
  for (auto& [id, c] : clients_) {
    if (c.player_id == player_id) {
      c.player_id = 0;
      c.session.clear();
    }
  }
}

void GameServer::IdleLoop() {
  std::unique_lock lock(idle_mutex_);
  // wait_for returns false when the interval passes, which runs one check, and true once stopping_
  // is set, which ends the loop. idle_mutex_ stays held during the check and mutex_ is taken
  // inside it, so code holding mutex_ must not take idle_mutex_.
  while (!idle_cv_.wait_for(lock, options_.idle_check_interval, [this] { return stopping_; })) {
    ServiceSettings s = service_.settings();
    auto idle = std::chrono::seconds(s.idle_timeout_s);
    auto bind_limit = std::chrono::seconds(s.bind_timeout_s);
    auto now = std::chrono::steady_clock::now();
    std::vector<std::pair<ConnectionId, bool>> expired;  // connection, was bound
    {
      std::lock_guard clients(mutex_);
      // With an idle time of 600 s and a bind limit of 30 s, a bound client expires after 600
      // silent seconds, while an unbound one expires 30 s after connecting however much it sends.
      // The closing itself waits for the next check. Entries are only collected here, as erasing
      // would invalidate the loop's iterator.
      for (auto& [id, c] : clients_) {
        bool bound = c.player_id != 0;
        // Without this, sockets that never sign in (or keep sending junk) would
        // hold the connection slots for the whole idle time.
        if (now - c.last_activity >= idle || (!bound && now - c.connected_at >= bind_limit)) {
          expired.emplace_back(id, bound);
        }
      }
    }
    for (auto [id, bound] : expired) {
      // Forgotten first, so that no broadcast reaches it after the logout and no
      // one sees it still bound once the client has the message.
      {
        std::lock_guard clients(mutex_);
        clients_.erase(id);
      }
      // The client keeps its connection after this message; closing it here makes
      // its next main scene connect afresh and send SET_NAME again.
      if (bound) peer_.send(id, Tags::INACTIVITY_DISCONNECT, {});
      if (bound) spdlog::info("game: connection {} idle; logged out", id);
      else spdlog::info("game: connection {} bound to no player in time; closed", id);
      peer_.close(id);
    }
  }
}

}  // namespace pd::devserver
