// The game-server link component: holds the client's only game-server connection
// on the surviving "Library" element, dispatches incoming messages by tag to the
// handlers that fill the session state, and offers one send operation per
// outgoing message, with the reconnect each one makes when the link is down.
//
// Threads: everything here runs on the engine's main thread. The message client
// queues what its receive thread read; the queue is drained, and the handlers
// run, from an engine iteration hook. The frames sent during one iteration are
// written together at its end (one send: Nagle's algorithm stays on). A
// background connection attempt runs without the caller waiting (on a thread of
// the link's own on the desktop, on the browser's callbacks in the browser); its
// outcome is handed back at the start of an iteration.
//
// A send operation that finds the link down never blocks: its message waits
// (in order, bounded) while a connection is opened in the background, then goes
// out after the reconnect's own message (RECONNECT_ME or SET_NAME), the order
// the frames always had. When the link stays down the messages are dropped,
// the player is not logged out, and Library.link_offline says so.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/component.h"
#include "platform/link_client.h"
#include "wire/payload.h"
#include "wire/tag.h"

namespace pd::session {
class Library;
}  // namespace pd::session

namespace pd::net {

// One UPDATE from the server: the ticket count it carries and, from a server
// that names it, the award the message answers (empty otherwise), with the
// connection it came on.
struct UpdateAnswer {
  int32_t tickets = 0;
  std::string award;
  uint64_t link_generation = 0;
};

class NetworkingManager : public platform::Component {
 public:
  static constexpr std::string_view kTypeName = "NetworkingManager";
  std::string_view type_name() const override { return kTypeName; }

  NetworkingManager();
  ~NetworkingManager() override;

  // The single component, added to the element "Library" at first use. nullptr
  // (logged) when there is no engine or no "Library" element to carry it.
  static NetworkingManager* Instance();
  // The single component when it exists; never adds one (for callers that only
  // look at the link, every fixed step).
  static NetworkingManager* Existing();

  ::pd::platform::ConnectionState ConnectionState() const { return client->state(); }
  bool IsConnected() const { return client->IsConnected(); }
  // Opens the link (blocking, every wait bounded by the settings). Fails while
  // another attempt runs or when the connection or its set-up fails (logged);
  // succeeds when already connected, and also when the set-up completed but the
  // server never assigned an identifier (IsConnected is false then).
  Result<void> Connect();
  // Connect without blocking the caller: the set-up runs in the background
  // and `done` gets what Connect would have returned, on the main thread at the
  // start of a later loop iteration. When nothing has to wait (an attempt in
  // progress: a failure; already connected: success) `done` is called at once.
  // It is not called when the component goes first.
  void ConnectInBackground(std::function<void(Result<void>)> done);
  // True from ConnectInBackground until its outcome has been handed over.
  bool BackgroundConnectPending() const { return connect_pending_; }

  // Counts the connections opened: bumped by each Connect that opened a new one,
  // so that a caller can tell whether what it sent went over the link now up.
  uint64_t link_generation() const { return link_generation_; }
  // The link is up and the server knows the player on it: SET_NAME or
  // RECONNECT_ME went out on this connection.
  bool player_bound() const { return IsConnected() && bound_generation_ == link_generation_; }
  // The UPDATE messages received since the last call, oldest first (at most
  // kMaxUpdateAnswers are kept; older ones are dropped with a log line).
  std::vector<UpdateAnswer> TakeUpdateAnswers();
  static constexpr size_t kMaxUpdateAnswers = 1000;

  // The device identifier: MD5 of the Android secure id "android_id" as 32
  // lowercase hex characters; nullopt with `error` set when the bridge fails.
  static Result<std::string> GetDeviceID();

  // ---- Send operations --------------------------------------------------------
  void GetInitialData(const std::string& email);
  void click();
  void buy(const std::string& type);
  void advert_start();
  void advert_stop();
  void video_watched();
  void DeleteAccount();
  // `award`, when given, goes as an extra last string: the server counts an award
  // once however often it is reported. `receipt`, the advert network's for that
  // award, follows it when there is one.
  void advert_completed(const std::string& ad_company, const std::string& award = {},
                        const std::string& receipt = {});
  void pause();
  void unpause();
  void maintenance();
  void track_click();
  void ratic();
  void fetch_update();
  void boost_on();
  void boost_off();
  void advert_completed_video(const std::string& award = {}, const std::string& receipt = {});
  void videos_on();
  void videos_off();
  void fetch_results();
  void buyBoost(int32_t amount);
  void fetch_chat();
  void send_chat(const std::string& chat_message);
  void report_chat(const std::string& chat_message);
  void fetchSudoku();
  void block_chat(const std::string& chat_message);
  void fetchLeaderboard();

  void Awake() override;
  void OnDestroy() override;

 private:
  friend struct NetworkingManagerTestAccess;

  enum class Reconnect { kNone, kReLogin, kInitialData };
  void Send(wire::Tag tag, const wire::PayloadWriter& payload, bool raises_loading,
            Reconnect reconnect);
  void SendEmpty(wire::Tag tag, bool raises_loading, Reconnect reconnect) {
    Send(tag, wire::PayloadWriter{}, raises_loading, reconnect);
  }
  // A message of a send operation that found the link down: kept until the
  // background connection has an outcome.
  struct WaitingSend {
    wire::Tag tag;
    std::vector<uint8_t> payload;
    Reconnect reconnect;
  };
  static constexpr size_t kMaxWaitingSends = 64;
  // Keeps the message and starts a background connection unless one is under way.
  void SendAfterReconnect(wire::Tag tag, const wire::PayloadWriter& payload, Reconnect reconnect);
  // The connection attempt has an outcome: the waiting messages go out behind
  // the reconnect's own, or are dropped when the link is still down.
  void SendWaiting();
  // Returns false when the operation that called it must stop.
  bool back_to_logging_in();
  void logOut();
  void DrainReceived();
  // The main thread's half of a connection attempt: stores the Library once
  // connected. Returns what Connect returns.
  Result<void> ConnectFinished(const Result<void>& outcome);
  // Hands the outcome of a background attempt to its caller, once it is there.
  void DeliverBackgroundOutcome();
  void StopBackgroundConnect();

  // The dispatcher and its handlers; main thread only.
  void OnMessageReceived(uint16_t tag, std::span<const uint8_t> payload);
  void versionMissmatch();
  void player_data(wire::PayloadReader& reader);
  void update_received(wire::PayloadReader& reader);
  void bought(wire::PayloadReader& reader);
  void video();
  void delete_acccount();
  void previousWinnersArrived(wire::PayloadReader& reader);
  void device_id();
  void chat_fetched(wire::PayloadReader& reader);
  void chat_send_received(wire::PayloadReader& reader);
  void chat_reported(wire::PayloadReader& reader);
  void leaderboardArrived(wire::PayloadReader& reader);

  static NetworkingManager* instance;
  session::Library* library = nullptr;  // set by the first successful Connect
  std::unique_ptr<platform::LinkClient> client;
  int hook_id_ = 0;
  uint64_t link_generation_ = 0;
  uint64_t bound_generation_ = 0;
  std::deque<UpdateAnswer> update_answers_;
  int end_hook_id_ = 0;

  std::deque<WaitingSend> waiting_sends_;

  // A background connection attempt: who gets its outcome.
  std::function<void(Result<void>)> connect_done_;
  bool connect_pending_ = false;
};

}  // namespace pd::net
