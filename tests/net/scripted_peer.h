// A loopback game peer for tests: records what clients send and lets a test
// answer by hand or through a reply rule. It listens on 127.0.0.1 on a port the
// system picks (port()); waits are bounded by pd::testing::kPatience.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "game_peer/game_peer.h"
#include "platform/message_client.h"
#include "support/loopback.h"
#include "support/wait.h"

namespace pd::testing {

struct PeerMessage {
  ConnectionId connection = 0;
  uint16_t tag = 0;
  std::vector<uint8_t> payload;
};

class ScriptedPeer : public GamePeerHandler {
 public:
  // Starts a peer on 127.0.0.1 and a free port; fails the current test when it
  // cannot.
  explicit ScriptedPeer(SetupBehaviour setup = SetupBehaviour::kNormal);
  // With `options` as they are (Options() gives the usual ones to start from).
  explicit ScriptedPeer(GamePeerOptions options);
  ~ScriptedPeer() override;

  // 127.0.0.1, any free port, frames up to 1 MiB, a set-up wait a loaded
  // machine meets, the set-up as `setup` says.
  static GamePeerOptions Options(SetupBehaviour setup = SetupBehaviour::kNormal);

  GamePeer& peer() { return peer_; }
  const std::string& address() const { return peer_.options().address; }
  uint16_t port() const { return peer_.port(); }

  // Called for every message, on the connection's thread; may answer with peer().
  std::function<void(const PeerMessage&)> on_message_rule;

  // The messages received so far (waits until there are at least `n`).
  std::vector<PeerMessage> WaitMessages(size_t n);
  std::vector<PeerMessage> Messages();
  // The newest set-up connection (waits for one); 0 when none came.
  ConnectionId WaitConnection();
  // Waits until `n` connections have ended.
  bool WaitDisconnects(size_t n);
  // The probe answers so far (waits until there are at least `n`).
  std::vector<uint16_t> ProbeAnswers(size_t n = 1);
  size_t connect_count();

  void on_connect(ConnectionId c, uint16_t client_id) override;
  void on_message(ConnectionId c, uint16_t tag, std::span<const uint8_t> payload) override;
  void on_probe_answer(ConnectionId c, uint16_t tag, uint16_t code) override;
  void on_disconnect(ConnectionId c, std::string_view reason) override;

 private:
  template <class Pred>
  bool WaitFor(Pred pred);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<PeerMessage> messages_;
  std::vector<ConnectionId> connects_;
  std::vector<uint16_t> probe_answers_;
  size_t disconnects_ = 0;
  GamePeer peer_;
};

inline GamePeerOptions ScriptedPeer::Options(SetupBehaviour setup) {
  return GamePeerOptions{.address = pd::testing::kLoopback,
                         .port = 0,
                         .max_frame_bytes = 1024 * 1024,
                         .handshake_timeout_s = 20,
                         .setup = setup};
}

inline ScriptedPeer::ScriptedPeer(SetupBehaviour setup) : ScriptedPeer(Options(setup)) {}

inline ScriptedPeer::ScriptedPeer(GamePeerOptions options) : peer_(std::move(options), this) {
  auto started = peer_.start();
  EXPECT_TRUE(started) << started.error().message;
}

inline ScriptedPeer::~ScriptedPeer() {
  peer_.stop();
}

template <class Pred>
inline bool ScriptedPeer::WaitFor(Pred pred) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, pd::testing::kPatience, pred);
}

inline std::vector<PeerMessage> ScriptedPeer::WaitMessages(size_t n) {
  WaitFor([&] { return messages_.size() >= n; });
  std::lock_guard lock(mutex_);
  return messages_;
}

inline std::vector<PeerMessage> ScriptedPeer::Messages() {
  std::lock_guard lock(mutex_);
  return messages_;
}

inline ConnectionId ScriptedPeer::WaitConnection() {
  WaitFor([&] { return !connects_.empty(); });
  std::lock_guard lock(mutex_);
  return connects_.empty() ? 0 : connects_.back();
}

inline bool ScriptedPeer::WaitDisconnects(size_t n) {
  return WaitFor([&] { return disconnects_ >= n; });
}

inline std::vector<uint16_t> ScriptedPeer::ProbeAnswers(size_t n) {
  WaitFor([&] { return probe_answers_.size() >= n; });
  std::lock_guard lock(mutex_);
  return probe_answers_;
}

inline size_t ScriptedPeer::connect_count() {
  std::lock_guard lock(mutex_);
  return connects_.size();
}

inline void ScriptedPeer::on_connect(ConnectionId c, uint16_t) {
  {
    std::lock_guard lock(mutex_);
    connects_.push_back(c);
  }
  changed_.notify_all();
}

inline void ScriptedPeer::on_message(ConnectionId c, uint16_t tag,
                                     std::span<const uint8_t> payload) {
  PeerMessage m{c, tag, {payload.begin(), payload.end()}};
  if (on_message_rule) on_message_rule(m);
  {
    std::lock_guard lock(mutex_);
    messages_.push_back(std::move(m));
  }
  changed_.notify_all();
}

inline void ScriptedPeer::on_probe_answer(ConnectionId, uint16_t, uint16_t code) {
  {
    std::lock_guard lock(mutex_);
    probe_answers_.push_back(code);
  }
  changed_.notify_all();
}

inline void ScriptedPeer::on_disconnect(ConnectionId, std::string_view) {
  {
    std::lock_guard lock(mutex_);
    ++disconnects_;
  }
  changed_.notify_all();
}

// Client limits for loopback tests that connect: waits a loaded machine
// (sanitizers, parallel suites) meets; a passing test never waits them out.
inline platform::MessageClientLimits TestClientLimits() {
  platform::MessageClientLimits l;
  l.connect_timeout_s = 20;
  l.handshake_timeout_s = 20;
  l.id_assign_timeout_s = 20;
  return l;
}

// For the tests that wait out a set-up bound on purpose (a silent server, an
// identifier that never comes): short, so that they stay quick.
inline platform::MessageClientLimits FaultClientLimits() {
  platform::MessageClientLimits l = TestClientLimits();
  l.handshake_timeout_s = 2;
  l.id_assign_timeout_s = 2;
  return l;
}

}  // namespace pd::testing
