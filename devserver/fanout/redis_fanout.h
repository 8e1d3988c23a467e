// Chat fan-out across game-server processes through Redis publish/subscribe
// (hiredis). Each process publishes its chat changes on one channel and
// subscribes to it; every change it receives, its own included, goes to its own
// players through `deliver`, so each message reaches every recipient once.
// Publish/subscribe keeps nothing: a process whose subscription is down misses
// what is published meanwhile (logged; its link reconnects by itself). When a
// publish cannot reach Redis, the change still goes to this process's players.
// Publishing runs on a thread of its own from a bounded queue, in pipelined
// batches: a game-server loop that posts a message never waits on Redis.
//
//   RedisFanout fanout(options, FanoutDelivery{...local delivery...});
//   if (auto started = fanout.Start(); !started) ...started.error().message...
//   service.set_chat_fanout(&fanout);
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/result.h"
#include "devserver/common/repeat_log.h"
#include "devserver/fanout/chat_fanout.h"

struct redisContext;

namespace pd::devserver::fanout {

// redis://[[user]:password@]host[:port][/db]; the database number does not
// matter to publish/subscribe and is ignored.
struct RedisAddress {
  std::string host;
  int port = 6379;
  std::string user;
  std::string password;
  // "redis://host:port", never with the password: for log lines.
  std::string Describe() const;
};
Result<RedisAddress> ParseRedisUri(std::string_view uri);

struct RedisFanoutOptions {
  RedisAddress address;
  std::string channel = "prizedraw:chat";
  std::chrono::milliseconds timeout{2000};  // connecting, and each publish
  std::chrono::milliseconds max_backoff{
      2000};  // between attempts to resubscribe or reconnect to publish
  size_t max_queued =
      10000;  // changes waiting to be published; beyond, they go to this process only
};

struct RedisFanoutStats {
  uint64_t published = 0;
  uint64_t received = 0;           // changes delivered to this process's players
  uint64_t delivered_locally = 0;  // publishes that failed and went to this process only
  uint64_t refused = 0;            // received messages that were no chat change
  uint64_t resubscribed = 0;
};

class RedisFanout final : public ChatFanout {
 public:
  RedisFanout(RedisFanoutOptions options, FanoutDelivery deliver);
  ~RedisFanout() override;  // Stop()
  RedisFanout(const RedisFanout&) = delete;
  RedisFanout& operator=(const RedisFanout&) = delete;

  // Connects, signs in when the address has a password, and subscribes; returns
  // once the subscription stands, so nothing published afterwards is missed.
  // Fails when Redis cannot be reached or refuses.
  Result<void> Start();
  // Ends the subscription and joins its thread. Idempotent.
  void Stop();

  void Posted(const store::ChatRecord& r) override;
  void Deleted(int64_t message_id) override;
  void AccountDeleted(int64_t player_id) override;
  void Blocked(int64_t blocker_id, int64_t author_id) override;
  void Unblocked(int64_t blocker_id, int64_t author_id) override;

  RedisFanoutStats stats() const;
  // Whether the subscription stands now (it is made again by itself when lost).
  bool Subscribed() const;

 private:
  void Publish(ChatChange change);
  // Publishes one batch in a pipeline; the changes not confirmed go to this
  // process's players instead (logged).
  void PublishBatch(std::vector<ChatChange>& batch);
  void Deliver(const ChatChange& change);
  void ReceiveLoop();
  void PublishLoop();
  // A connected, signed-in context, or the reason there is none.
  Result<redisContext*> Connect(bool for_subscription);
  Result<void> Subscribe(redisContext* c);

  RedisFanoutOptions options_;
  FanoutDelivery deliver_;
  common::RepeatLog log_;

  // Used by the publishing thread only (and by Start and Stop around it).
  redisContext* publisher_ = nullptr;
  std::chrono::steady_clock::time_point next_publish_connect_{};
  std::chrono::milliseconds publish_backoff_{50};

  std::mutex queue_mutex_;
  std::condition_variable queue_cv_;
  std::vector<ChatChange> queue_;
  bool publishing_stopped_ = false;
  std::thread publisher_thread_;

  mutable std::mutex subscriber_mutex_;
  std::condition_variable stop_cv_;
  redisContext* subscriber_ = nullptr;
  bool stopping_ = false;
  std::thread receiver_;

  std::atomic<uint64_t> published_{0}, received_{0}, delivered_locally_{0}, refused_{0},
      resubscribed_{0};
};

}  // namespace pd::devserver::fanout
