/*
 * Serves the game clients' link. The link's callbacks keep a table of connections and an index
 * from player to bound connections, both under mutex_. A connection starts unbound, and SET_NAME
 * or RECONNECT_ME binds it once session, version and device have been checked; other messages are
 * answered only for a bound connection. Handlers return a Result whose error means that a store
 * operation failed, which ends in a log line. Posted chat and account removals come back from the
 * service through listeners that Start installs before the link opens. A separate thread logs out
 * idle connections and closes those that do not bind in time.
 */
#include "devserver/doors/game_server.h"

#include "devserver/common/metrics.h"

#include <spdlog/spdlog.h>

#include <array>
#include <atomic>
#include <vector>

#include "wire/payload.h"
#include "wire/tag.h"

namespace pd::devserver::doors {

using namespace pd::devserver::service;
using namespace pd::devserver::store;
using namespace pd::devserver::common;
namespace {

using wire::PayloadReader;
using wire::PayloadWriter;
using wire::Tags;

// The values taken from the service's settings are read once, when the server is constructed; the
// handlers below read the settings afresh.
LinkOptions MakeLinkOptions(const GameServerOptions& o, const ServiceSettings& s) {
  LinkOptions l;
  l.address = o.address;
  l.port = o.port;
  l.threads = o.threads;
  l.max_connections = static_cast<size_t>(s.max_connections);
  l.max_per_address = o.max_per_address;
  l.max_unbound_per_address = o.max_unbound_per_address;
  l.max_frame_bytes = s.max_frame_bytes;
  l.max_queued_bytes = o.max_queued_bytes;
  l.send_buffer_bytes = o.send_buffer_bytes;
  l.trusted_proxies = o.trusted_proxies;
  // Giving a datagram address is enough to turn this on, even when the flag itself is false.
  l.setup_behind_balancer = o.setup_behind_balancer || !o.balancer_datagram_address.empty();
  l.balancer_datagram_address = o.balancer_datagram_address;
  return l;
}

// A message that the store failed under: logged, and nothing goes out for it.
void LogFailure(ConnectionId c, uint16_t tag, const Result<void>& handled) {
  if (!handled) {
    common::Metrics::Global().Count("prizedraw_store_errors_total");
    spdlog::error("game: connection {}: {} failed: {}; nothing sent", c, wire::TagText(tag),
                  handled.error().message);
  }
}

// The handling-time histogram of one kind of message: the known tags by name,
// every other value as "other" (a client cannot make the labels grow).
LatencyHistogram& MessageHistogram(uint16_t tag) {
  // Tags 0 to kLastTag have a slot each, and larger ones share one more, hence the + 2. Were
  // kLastTag 40, there would be 42 slots: tag 40 uses slot 40, while 41 and 60000 both use slot
  // 41.
  static std::array<std::atomic<LatencyHistogram*>, wire::kLastTag + 2> made{};
  const size_t slot = tag <= wire::kLastTag ? tag : wire::kLastTag + 1;
  // The acquire pairs with the release store below, so a thread that sees the pointer also sees
  // the histogram behind it. Threads that meet an empty slot together each look the histogram up
  // and store it; no lock is needed on this path.
  if (LatencyHistogram* h = made[slot].load(std::memory_order_acquire)) return *h;
  const auto name = wire::TagName(tag);
  // A tag within the range but without a name is labelled "other" as well, though it keeps its own
  // slot.
  LatencyHistogram* h = &Metrics::Global().Histogram(
      "prizedraw_game_message_seconds",
      {{"message", slot <= wire::kLastTag && name ? std::string(*name) : std::string("other")}});
  made[slot].store(h, std::memory_order_release);
  return *h;
}

// Observes the time from its making to its end.
class TimeMessage {
 public:
  // The caller passes the start, so that on_message can use one instant for this timing, for
  // last_activity and for the chat arrival.
  TimeMessage(uint16_t tag, std::chrono::steady_clock::time_point start)
      : tag_(tag), start_(start) {}
  // Observing in the destructor covers every return path of on_message, the ignored messages
  // included.
  ~TimeMessage() { MessageHistogram(tag_).Observe(std::chrono::steady_clock::now() - start_); }
  TimeMessage(const TimeMessage&) = delete;
  TimeMessage& operator=(const TimeMessage&) = delete;

 private:
  uint16_t tag_;
  std::chrono::steady_clock::time_point start_;
};

// One chat hand-out's time, from the message's arrival (nothing when the
// hand-out has no arrival on this thread).
void ObserveDelivery() {
  auto arrival = ChatArrivalScope::Current();
  if (!arrival) return;
  // The numeric value of arrival->from is the index into this array. The entries must keep the
  // order of that enumeration, and an origin added there needs an entry here, or the index runs
  // past the end.
  static LatencyHistogram* by_origin[] = {
      &Metrics::Global().Histogram("prizedraw_chat_delivery_seconds", {{"from", "game"}}),
      &Metrics::Global().Histogram("prizedraw_chat_delivery_seconds", {{"from", "web"}}),
      &Metrics::Global().Histogram("prizedraw_chat_delivery_seconds", {{"from", "fanout"}}),
  };
  by_origin[static_cast<size_t>(arrival->from)]->Observe(std::chrono::steady_clock::now() -
                                                         arrival->at);
}

}  // namespace

// MakeLinkOptions reads the member options_, since the parameter has been moved from by then. The
// class must therefore declare options_ before link_.
GameServer::GameServer(Service& service, GameServerOptions options)
    : service_(service),
      options_(std::move(options)),
      link_(MakeLinkOptions(options_, service.settings()), this) {}

// Destroying a std::thread that is still joinable ends the process, so the idle thread has to be
// joined first.
GameServer::~GameServer() {
  Stop();
}

Result<void> GameServer::Start() {
  service_.set_chat_listener(ChatListener{
      [this](const ChatRecord& r) {
        // Encoded once, whatever the number of players.
        PayloadWriter w;
        w.WriteString(Service::ChatRecordText(r));
        SendToBound(Tags::SEND_CHAT, w.bytes(), service_.ChatAudienceOf(r.player_id));
      },
      [this](int64_t id) {
        PayloadWriter w;
        w.WriteString(std::to_string(id));
        // The id travels as decimal text (42 as "42") under REPORT_CHAT, the tag a client also
        // uses to report a message.
        SendToBound(Tags::REPORT_CHAT, w.bytes());
      },
  });
  service_.set_account_listener(
      AccountListener{[this](int64_t player_id) { UnbindPlayer(player_id); }});
  // The listeners are in place by now, so the first message to arrive already finds them. A failed
  // start returns here, before the idle thread exists.
  PD_TRY(link_.start());
  {
    // Reset before the thread is created: a flag left true by an earlier Stop would end IdleLoop
    // at its first check.
    std::lock_guard lock(idle_mutex_);
    stopping_ = false;
  }
  idle_thread_ = std::thread([this] { IdleLoop(); });
  return Ok();
}

// The flag changes under idle_mutex_, so IdleLoop cannot miss the wake-up between testing it and
// going to sleep. The thread is joined before the link stops because its rounds send on and close
// connections of that link.
void GameServer::Stop() {
  {
    std::lock_guard lock(idle_mutex_);
    stopping_ = true;
  }
  idle_cv_.notify_all();
  if (idle_thread_.joinable()) idle_thread_.join();
  link_.stop();
}

// Counts connections, not players: a player bound on two connections adds 2.
size_t GameServer::bound_count() const {
  std::lock_guard lock(mutex_);
  size_t n = 0;
  for (auto& [id, c] : clients_) n += c.player_id != 0 ? 1 : 0;
  return n;
}

// Both clocks start now: last_activity moves with later messages, while connected_at stays and
// limits the time allowed for binding.
void GameServer::on_connect(ConnectionId connection, uint16_t /*client_id*/) {
  std::lock_guard lock(mutex_);
  Client fresh;
  fresh.last_activity = fresh.connected_at = std::chrono::steady_clock::now();
  clients_[connection] = std::move(fresh);
}

// A connection that IdleLoop has already forgotten has no entry here, and the call does nothing.
// Otherwise the index entry goes first, because the player id needed to find it is in the client
// entry.
void GameServer::on_disconnect(ConnectionId connection, std::string_view /*reason*/) {
  std::lock_guard lock(mutex_);
  auto it = clients_.find(connection);
  if (it == clients_.end()) return;
  ForgetBindingLocked(connection, it->second.player_id);
  clients_.erase(it);
}

// The caller holds mutex_. Only the index changes; clearing or replacing the client's own
// player_id is left to the caller. Removing an emptied list keeps departed players from piling up
// in by_player_.
void GameServer::ForgetBindingLocked(ConnectionId c, int64_t player_id) {
  auto it = by_player_.find(player_id);
  if (it == by_player_.end()) return;
  std::erase(it->second, c);
  if (it->second.empty()) by_player_.erase(it);
}

void GameServer::on_message(ConnectionId connection, uint16_t tag,
                            std::span<const uint8_t> payload) {
  const auto arrived = std::chrono::steady_clock::now();
  TimeMessage timed(tag, arrived);
  // While this object lives, a chat hand-out made on this thread can be timed from the message's
  // arrival; ObserveDelivery reads it back.
  ChatArrivalScope arrival(ChatArrival::kGame, arrived);
  // The handlers work on a copy, so mutex_ is free while they call the store and lock it again
  // themselves. The copy does not change when the connection is unbound in the meantime.
  Client client;
  {
    std::lock_guard lock(mutex_);
    auto it = clients_.find(connection);
    if (it == clients_.end()) return;
    it->second.last_activity = arrived;
    client = it->second;
  }
  // The two binding messages come before the test for a bound player. A connection that is already
  // bound may send them too, and BindConnection then refreshes or moves its binding.
  if (tag == Tags::SET_NAME) return HandleSetName(connection, payload);
  if (tag == Tags::RECONNECT_ME) return HandleReconnect(connection, payload);
  if (client.player_id == 0) {
    log_.Warn("unbound message",
              "game: connection {}: {} before a valid session was bound; ignored", connection,
              wire::TagText(tag));
    return;
  }
  HandleBound(connection, client, tag, payload);
}

// Resolves e-mail and session to a player without touching the tables; BindConnection makes the
// change. An empty result is a refusal, an error a failed store operation.
Result<std::optional<int64_t>> GameServer::Bind(ConnectionId c, std::string_view email,
                                                std::string_view session) {
  PD_TRY_ASSIGN(std::optional<int64_t> player, service_.LinkPlayer(email, session));
  if (!player) {
    log_.Warn("foreign session",
              "game: connection {}: the session does not belong to the player; refused", c);
  }
  return player;
}

void GameServer::HandleSetName(ConnectionId c, std::span<const uint8_t> payload) {
  LogFailure(c, Tags::SET_NAME, SetName(c, payload));
}

// The four strings are read by position. A message that lacks one is ignored without marking the
// connection refused, whereas a session that does not match marks it.
Result<void> GameServer::SetName(ConnectionId c, std::span<const uint8_t> payload) {
  PayloadReader r(payload);
  auto email = r.ReadString();
  auto version = r.ReadString();
  auto device = r.ReadString();
  auto session = r.ReadString();
  if (!email || !version || !device || !session) {
    log_.Warn(
        "bad SET_NAME",
        "game: connection {}: SET_NAME without e-mail, version, device id and session; ignored", c);
    return Ok();
  }
  PD_TRY_ASSIGN(std::optional<int64_t> bound, Bind(c, *email, *session));
  if (!bound) {
    MarkRefused(c);
    return Ok();
  }
  PD_TRY_ASSIGN(bool bound_now, CheckAndBind(c, *bound, *session, *version, *device));
  if (!bound_now) return Ok();
  // Player data answers SET_NAME alone; Reconnect binds without sending it.
  return SendPlayerData(c, *bound);
}

Result<bool> GameServer::CheckAndBind(ConnectionId c, int64_t player_id, std::string_view session,
                                      std::string_view version, std::string_view device) {
  // A store failure here or in the steps below returns before BindConnection, so the connection is
  // not bound by this call. When the checks do not pass, PassesChecks has already told the client
  // why, and the caller only has to stop.
  PD_TRY_ASSIGN(bool passed, PassesChecks(c, player_id, version, device));
  // What a RECONNECT_ME on a fresh link may bind by: this sign-in's outcome.
  PD_TRY(service_.NoteLinkChecks(
      session, player_id,
      passed ? std::optional<LinkChecks>(LinkChecks{std::string(version), std::string(device)})
             : std::optional<LinkChecks>()));
  if (!passed) return false;
  // Kept with the connection's entry and handed to the service with each advert award.
  PD_TRY_ASSIGN(bool receipts, service_.LinkSendsReceipts(session));
  BindConnection(c, player_id, session, receipts);
  return true;
}

// The version is checked first because BindDevice has a lasting effect: it gives a device without
// an owner to this player. A client with the wrong version must not get that far.
Result<bool> GameServer::PassesChecks(ConnectionId c, int64_t player_id, std::string_view version,
                                      std::string_view device) {
  ServiceSettings s = service_.settings();
  // The versions are compared as exact text, so "1.2" does not match "1.2.0".
  if (s.force_wrong_version || version != s.app_version) {
    // Marked before the message is sent, so that a RECONNECT_ME sent in reaction to it already
    // finds the mark.
    MarkRefused(c);
    link_.send(c, Tags::VERSION_MISSMATCH, {});
    return false;
  }
  PD_TRY_ASSIGN(DeviceOutcome device_outcome, service_.BindDevice(device, player_id));
  if (device_outcome == DeviceOutcome::kRefused) {
    log_.Warn("device refused", "game: player {}: device belongs to another player", player_id);
    MarkRefused(c);
    link_.send(c, Tags::DEVICE_ID, {});
    return false;
  }
  return true;
}

// Nothing in these handlers clears the mark, which lasts as long as the connection's entry. It
// blocks RECONNECT_ME only: SetName does not look at it, so a corrected SET_NAME can still bind.
void GameServer::MarkRefused(ConnectionId c) {
  std::lock_guard lock(mutex_);
  auto it = clients_.find(c);
  if (it != clients_.end()) it->second.refused = true;
}

void GameServer::HandleReconnect(ConnectionId c, std::span<const uint8_t> payload) {
  LogFailure(c, Tags::RECONNECT_ME, Reconnect(c, payload));
}

// The client sends the e-mail and the link token. The link is bound only for a
// session whose last sign-in on the link (SET_NAME, on any connection of any
// process) passed its checks, and those checks run again; a client that also
// sends its version and device id after the token meets the checks with them.
Result<void> GameServer::Reconnect(ConnectionId c, std::span<const uint8_t> payload) {
  PayloadReader r(payload);
  auto email = r.ReadString();
  auto session = r.ReadString();
  if (!email || !session) {
    log_.Warn("bad RECONNECT_ME",
              "game: connection {}: RECONNECT_ME without e-mail and session; ignored", c);
    return Ok();
  }
  // Both stay empty in the short form of the message, or both are filled in the long one; half a
  // pair is rejected below. Testing version alone is therefore enough later on.
  std::optional<std::string> version, device;
  if (r.remaining() > 0) {
    version = r.ReadString();
    device = r.ReadString();
    if (!version || !device) {
      log_.Warn("bad RECONNECT_ME",
                "game: connection {}: RECONNECT_ME with a version but no device id; ignored", c);
      return Ok();
    }
  }
  {
    std::lock_guard lock(mutex_);
    auto it = clients_.find(c);
    if (it == clients_.end()) return Ok();
    if (it->second.refused) {
      log_.Warn("reconnect after refusal",
                "game: connection {}: RECONNECT_ME after a refused SET_NAME; ignored", c);
      return Ok();
    }
  }
  PD_TRY_ASSIGN(std::optional<int64_t> bound, Bind(c, *email, *session));
  // Unlike in SetName, a session that does not match leaves the connection unmarked, so the client
  // may try again on it.
  if (!bound) return Ok();
  if (!version) {
    PD_TRY_ASSIGN(std::optional<LinkChecks> checked, service_.LinkChecksOf(*session, *bound));
    if (!checked) {
      log_.Warn("reconnect unchecked",
                "game: connection {}: RECONNECT_ME of player {} whose sign-in on the link never "
                "passed its checks; ignored",
                c, *bound);
      return Ok();
    }
    version = checked->version;
    device = checked->device;
  }
  // Again: the operator may have moved the version on since.
  PD_TRY(CheckAndBind(c, *bound, *session, *version, *device));
  // A false result from the checks needs no handling here, since the refusal has already been sent
  // and marked.
  return Ok();
}

// Binds the connection and keeps the player's list within its bound, oldest first. With a maximum
// of 2 and a list of 5, 8, binding connection 9 gives 5, 8, 9; then 5 is evicted and 8, 9 remain.
void GameServer::BindConnection(ConnectionId c, int64_t player_id, std::string_view session,
                                bool receipts) {
  std::vector<ConnectionId> evicted;
  {
    std::lock_guard lock(mutex_);
    auto it = clients_.find(c);
    if (it == clients_.end()) return;
    Client& client = it->second;
    // A repeated sign-in of the same player skips the list, so the connection is not entered
    // twice; only its session and receipts setting are renewed. A connection that changes players
    // leaves the former player's list first.
    if (client.player_id != player_id) {
      ForgetBindingLocked(c, client.player_id);
      auto& mine = by_player_[player_id];
      mine.push_back(c);
      // The newest connection wins: the older ones are most likely the same
      // player's dropped links, and a flood from one account cannot grow.
      while (mine.size() > options_.max_connections_per_player) {
        ConnectionId oldest = mine.front();
        mine.erase(mine.begin());
        auto o = clients_.find(oldest);
        if (o != clients_.end()) {
          // The evicted entry stays in clients_ as unbound. A message that still arrives before
          // the close is then dropped by on_message, and on_disconnect erases the entry.
          o->second.player_id = 0;
          o->second.session.clear();
        }
        evicted.push_back(oldest);
      }
    }
    client.player_id = player_id;
    client.session = std::string(session);
    client.receipts = receipts;
  }
  // The link keeps a bound flag of its own, which send_to_bound goes by, so it has to follow each
  // change of the tables. These calls are made after mutex_ is released.
  link_.set_bound(c, true);
  for (ConnectionId old : evicted) {
    link_.set_bound(old, false);
    log_.Info("connection evicted",
              "game: player {} bound a newer connection; connection {} closed", player_id, old);
    link_.close(old, "the player bound a newer connection");
  }
}

// Posts, reports and blocks draw on the same allowance of the connection. The limits are read on
// each call, so changed settings apply to the next message.
bool GameServer::TakeChatToken(ConnectionId c) {
  ServiceSettings s = service_.settings();
  std::lock_guard lock(mutex_);
  auto it = clients_.find(c);
  // A connection that is gone gets no token, but it is not counted as throttled.
  if (it == clients_.end()) return false;
  const bool taken = it->second.chat.Take(s.connection_chat_burst, s.connection_chat_per_second,
                                          std::chrono::steady_clock::now());
  if (!taken)
    common::Metrics::Global().Count("prizedraw_throttled_total", {{"limit", "chat_connection"}});
  return taken;
}

Result<void> GameServer::SendPlayerData(ConnectionId c, int64_t player_id) {
  PD_TRY_ASSIGN(std::optional<Service::PlayerData> data, service_.LinkPlayerData(player_id));
  if (!data) return Ok();  // deleted meanwhile: nobody to send data about
  const PlayerRow* player = &data->player;
  const Counters& k = data->counters;
  // The store counts in 64 bits and the message in 32, so a value above 2147483647 would not
  // arrive intact. The fields carry no names: the order of the writes below is the message format.
  auto i32 = [](int64_t v) { return static_cast<int32_t>(v); };
  PayloadWriter w;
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
  // The mark is set only after the link has taken the message, so a player whose data could not be
  // sent still gets first_login 0 next time. Testing for 0 also spares later loads the write.
  if (link_.send(c, Tags::PLAYER_DATA, w.bytes()) && k.first_login == 0) {
    PD_TRY(service_.MarkFirstLoginSeen(player_id));
  }
  return Ok();
}

Result<void> GameServer::AwardAndUpdate(ConnectionId c, const Client& client, AdvertKind kind,
                                        std::string_view award, std::string_view receipt) {
  // On a failure no count is known: none is sent rather than 0. An award whose
  // receipt was refused is answered like one above the maximum: with the count,
  // which settles it.
  PD_TRY_ASSIGN(auto awarded,
                service_.AwardAdvert(client.player_id, kind, award, receipt, client.receipts));
  // The client's award id goes back with the count, empty when it sent none. Without a result from
  // the service nothing is sent.
  if (awarded) link_.send(c, Tags::UPDATE, Service::UpdatePayload(awarded->tickets, award));
  return Ok();
}

void GameServer::HandleBound(ConnectionId c, const Client& client, uint16_t tag,
                             std::span<const uint8_t> payload) {
  LogFailure(c, tag, Answer(c, client, tag, payload));
}

// A malformed or refused message returns Ok, because an error would be logged and counted as a
// store failure. PD_TRY leaves before the send, so a failed read produces no empty list.
Result<void> GameServer::Answer(ConnectionId c, const Client& client, uint16_t tag,
                                std::span<const uint8_t> payload) {
  PayloadReader r(payload);
  ServiceSettings s = service_.settings();
  switch (tag) {
    case Tags::ADVERT_COMPLETED: {
      auto source = r.ReadString();
      // An advert from another source earns no ticket and gets no reply.
      if (!source || (*source != "audiomob" && *source != "odeeo")) {
        log_.Warn("advert source", "game: player {}: advert from an unknown source ignored",
                  client.player_id);
        return Ok();
      }
      // The client's award id and the advert network's receipt, when it sends them.
      auto award = r.ReadString();
      // The receipt follows the award id, so it is looked for only when there is one. Missing
      // values are passed on as empty strings, and an award without an id cannot be recognised as
      // a repeat.
      auto receipt = award ? r.ReadString() : std::nullopt;
      return AwardAndUpdate(c, client, AdvertKind::kAudio, award.value_or(""),
                            receipt.value_or(""));
    }
    case Tags::ADVERT_COMPLETED_VIDEO: {
      // This message has no source field: the award id comes first.
      auto award = r.ReadString();
      auto receipt = award ? r.ReadString() : std::nullopt;
      return AwardAndUpdate(c, client, AdvertKind::kVideo, award.value_or(""),
                            receipt.value_or(""));
    }
    case Tags::LEADERBOARD: {
      PD_TRY_ASSIGN(auto records, service_.LeaderboardRecords());
      PayloadWriter w;
      w.WriteStringArray(records);
      link_.send(c, Tags::LEADERBOARD, w.bytes());
      return Ok();
    }
    case Tags::PREVIOUS_WINNERS: {
      PD_TRY_ASSIGN(auto records, service_.ResultsRecords());
      PayloadWriter w;
      w.WriteStringArray(records);
      link_.send(c, Tags::PREVIOUS_WINNERS, w.bytes());
      return Ok();
    }
    case Tags::FETCH_CHAT: {
      // Unlike the two lists above, this one is requested for a particular player.
      PD_TRY_ASSIGN(auto records, service_.ChatRecords(client.player_id));
      PayloadWriter w;
      w.WriteStringArray(records);
      link_.send(c, Tags::FETCH_CHAT, w.bytes());
      return Ok();
    }
    case Tags::SEND_CHAT: {
      auto text = r.ReadString();
      // Tested before the token is taken, so a message without text does not use up the allowance.
      // Reports and blocks without an id are treated the same way.
      if (!text) return Ok();
      if (!TakeChatToken(c)) {
        log_.Info("chat rate", "game: connection {}: chat above the connection's rate dropped", c);
        return Ok();
      }
      // A posted message reaches everyone, the sender included, through the
      // service's chat listener.
      PD_TRY(service_.HandleChatText(client.player_id, *text));
      return Ok();
    }
    case Tags::REPORT_CHAT:
    case Tags::BLOCK_CHAT: {
      auto id = r.ReadString();
      if (!id || !TakeChatToken(c)) return Ok();
      const auto kind = tag == Tags::REPORT_CHAT ? ChatCommand::kReport : ChatCommand::kBlock;
      PD_TRY(service_.HandleChatCommand(client.player_id, ChatCommandOn(kind, *id)));
      return Ok();
    }
    case Tags::DELETE_ACCOUNT: {
      // The account listener has unbound the player's connections by now.
      PD_TRY_ASSIGN(LinkDeletion deletion,
                    service_.DeleteCheckedAccount(client.player_id, client.session));
      if (deletion == LinkDeletion::kNotChecked) {
        log_.Warn("unchecked deletion",
                  "game: player {}: account deletion without a password check; ignored",
                  client.player_id);
      }
      // The connection is no longer bound, so the reply is addressed to it directly. The session
      // passed above came from the copy made in on_message, which unbinding does not clear.
      if (deletion == LinkDeletion::kDeleted) link_.send(c, Tags::DELETE_ACCOUNT, {});
      return Ok();
    }
    default:
      spdlog::debug("game: player {}: {} needs no answer", client.player_id, wire::TagText(tag));
      return Ok();
  }
}

void GameServer::SendToBound(uint16_t tag, std::span<const uint8_t> payload,
                             const ChatAudience& audience) {
  SharedFrame frame = LinkServer::Encode(tag, payload);
  // Held for the whole hand-out, so that two broadcasts cannot overtake each other on some
  // connections. mutex_ is taken inside it, so this method must not be called with mutex_ held.
  std::lock_guard order(hand_out_mutex_);
  const bool chat = tag == Tags::SEND_CHAT;
  if (audience.Everyone()) {
    // With nobody left out, the link's own bound flags are enough and the player index is not
    // needed.
    const size_t sent = link_.send_to_bound(frame);
    if (chat) {
      common::Metrics::Global().Count("prizedraw_chat_deliveries_total", {},
                                      static_cast<double>(sent));
      ObserveDelivery();
    }
    return;
  }
  // Some players are left out (they blocked the author): the same frame to each
  // connection of the others.
  std::vector<ConnectionId> targets;
  {
    // The targets are copied so that the sends run without mutex_. A player left out is skipped
    // with all their connections.
    std::lock_guard lock(mutex_);
    for (const auto& [player, connections] : by_player_) {
      if (audience.Reaches(player))
        targets.insert(targets.end(), connections.begin(), connections.end());
    }
  }
  size_t sent = 0;
  // Only sends that the link accepted count as deliveries; a connection closed since the copy adds
  // nothing.
  for (ConnectionId id : targets) sent += link_.send(id, frame) ? 1 : 0;
  if (chat) {
    common::Metrics::Global().Count("prizedraw_chat_deliveries_total", {},
                                    static_cast<double>(sent));
    ObserveDelivery();
  }
}

// The connections stay open but unbound. Since connected_at is unchanged, one that is already
// older than the bind limit is closed at the next idle check unless it signs in again first.
void GameServer::UnbindPlayer(int64_t player_id) {
  std::vector<ConnectionId> unbound;
  {
    std::lock_guard lock(mutex_);
    auto it = by_player_.find(player_id);
    if (it == by_player_.end()) return;
    // The list is moved out before the erase, which would destroy it.
    unbound = std::move(it->second);
    by_player_.erase(it);
    for (ConnectionId id : unbound) {
      auto c = clients_.find(id);
      if (c == clients_.end()) continue;
      c->second.player_id = 0;
      c->second.session.clear();
    }
  }
  for (ConnectionId id : unbound) link_.set_bound(id, false);
}

void GameServer::IdleLoop() {
  std::unique_lock lock(idle_mutex_);
  // wait_for returns the predicate's value: false after a full interval, which runs a round, and
  // true once Stop has set the flag, which ends the loop. idle_mutex_ is released during the wait
  // but held during a round, so Stop waits for a running round to finish.
  while (!idle_cv_.wait_for(lock, options_.idle_check_interval, [this] { return stopping_; })) {
    log_.Flush();
    ServiceSettings s = service_.settings();
    auto idle = std::chrono::seconds(s.idle_timeout_s);
    auto bind_limit = std::chrono::seconds(s.bind_timeout_s);
    auto now = std::chrono::steady_clock::now();
    // Collected first and handled afterwards, because erasing inside the loop over clients_ would
    // invalidate its iterator, and the sends should not run under mutex_.
    std::vector<std::pair<ConnectionId, bool>> expired;  // connection, was bound
    {
      std::lock_guard clients(mutex_);
      for (auto& [id, c] : clients_) {
        bool bound = c.player_id != 0;
        // Without this, sockets that never sign in (or keep sending junk) would
        // hold the connection slots for the whole idle time.
        if (now - c.last_activity >= idle || (!bound && now - c.connected_at >= bind_limit)) {
          // With an idle limit of 600 s and a bind limit of 30 s, an unbound connection that sends
          // something every 5 s still expires at 30 s, while a bound one expires after 600 s of
          // silence. Either is noticed at the next round.
          expired.emplace_back(id, bound);
        }
      }
    }
    for (auto [id, bound] : expired) {
      // Forgotten first, so that no broadcast reaches it after the logout and no
      // one sees it still bound once the client has the message.
      {
        std::lock_guard clients(mutex_);
        auto it = clients_.find(id);
        // The connection may have dropped since it was collected. If it is still here, the
        // on_disconnect that follows the close will find no entry and return.
        if (it != clients_.end()) {
          ForgetBindingLocked(id, it->second.player_id);
          clients_.erase(it);
        }
      }
      link_.set_bound(id, false);
      // The client keeps its connection after this message; closing it here makes
      // its next main scene connect afresh and send SET_NAME again. The close
      // waits for the message to go out.
      if (bound) link_.send(id, Tags::INACTIVITY_DISCONNECT, {});
      if (bound)
        log_.Info("idle logout", "game: connection {} idle; logged out", id);
      else
        log_.Info("bind timeout", "game: connection {} bound to no player in time; closed", id);
      link_.close(id, bound ? "idle" : "bound to no player in time");
    }
  }
}

}  // namespace pd::devserver::doors
