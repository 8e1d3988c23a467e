/*
 * Passes chat changes between processes over one Redis channel, using two connections and two
 * threads. Publish queues a change, PublishLoop sends the queue in batches, and ReceiveLoop reads
 * the channel and hands what arrives, this process's own changes included, to the callbacks
 * through Deliver. A change that cannot be queued or published is delivered to the local callbacks
 * instead. The queue has its own mutex; the subscriber context and the stop flag share another,
 * while the publisher context belongs to the publishing thread as long as that runs. Callbacks can
 * run on the receiver, the publisher or the calling thread, so they must bear concurrent calls.
 */
#include "devserver/fanout/redis_fanout.h"

#include "devserver/common/metrics.h"

#include <hiredis/hiredis.h>
#include <spdlog/spdlog.h>
#include <sys/socket.h>

#include <charconv>

namespace pd::devserver::fanout {

using namespace pd::devserver::store;
using namespace pd::devserver::common;
namespace {

struct ReplyDeleter {
  void operator()(redisReply* r) const {
    if (r) freeReplyObject(r);
  }
};
using Reply = std::unique_ptr<redisReply, ReplyDeleter>;

// Splits into whole seconds and microseconds: 1500 ms gives 1 and 500000.
timeval ToTimeval(std::chrono::milliseconds ms) {
  return timeval{static_cast<time_t>(ms.count() / 1000),
                 static_cast<suseconds_t>((ms.count() % 1000) * 1000)};
}

// A null context means hiredis could not allocate one. The text has to be taken before the context
// is freed.
std::string ContextError(const redisContext* c) {
  if (!c) return "out of memory";
  return c->errstr[0] ? std::string(c->errstr) : "connection lost";
}

// Gives an empty view for a null reply and for types that carry no text here, such as arrays and
// integers. The view points into the reply and ends with it.
std::string_view ReplyText(const redisReply* r) {
  return r && (r->type == REDIS_REPLY_STRING || r->type == REDIS_REPLY_STATUS ||
               r->type == REDIS_REPLY_ERROR)
             ? std::string_view(r->str, r->len)
             : std::string_view();
}

}  // namespace

std::string RedisAddress::Describe() const {
  return "redis://" + host + ":" + std::to_string(port);
}

Result<RedisAddress> ParseRedisUri(std::string_view uri) {
  constexpr std::string_view kScheme = "redis://";
  if (uri.substr(0, kScheme.size()) != kScheme) return Fail("a Redis address starts with redis://");
  std::string_view rest = uri.substr(kScheme.size());
  RedisAddress a;
  // The last @ ends the user part, so a password may contain one. Cutting this part off first also
  // keeps a slash or colon in the password out of the host and port parsing below.
  if (size_t at = rest.rfind('@'); at != std::string_view::npos) {
    std::string_view user_info = rest.substr(0, at);
    rest.remove_prefix(at + 1);
    size_t colon = user_info.find(':');
    // Without a colon the whole part is the password, not the user.
    if (colon == std::string_view::npos) {
      a.password = std::string(user_info);
    } else {
      a.user = std::string(user_info.substr(0, colon));
      a.password = std::string(user_info.substr(colon + 1));
    }
  }
  // A database number after the slash is dropped; Redis channels are not tied to a database.
  if (size_t slash = rest.find('/'); slash != std::string_view::npos) rest = rest.substr(0, slash);
  std::string_view host = rest;
  if (size_t colon = rest.rfind(':'); colon != std::string_view::npos) {
    host = rest.substr(0, colon);
    std::string_view port = rest.substr(colon + 1);
    int p = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), p);
    if (ec != std::errc() || end != port.data() + port.size() || p < 1 || p > 65535) {
      return Fail("the Redis port is not a port number");
    }
    a.port = p;
  }
  if (host.empty()) return Fail("the Redis address names no host");
  a.host = std::string(host);
  return a;
}

RedisFanout::RedisFanout(RedisFanoutOptions options, FanoutDelivery deliver)
    : options_(std::move(options)), deliver_(std::move(deliver)) {}

RedisFanout::~RedisFanout() {
  Stop();
}

// The caller owns the returned context and has to free it; on failure it is already freed here.
Result<redisContext*> RedisFanout::Connect(bool for_subscription) {
  const timeval tv = ToTimeval(options_.timeout);
  redisContext* c =
      redisConnectWithTimeout(options_.address.host.c_str(), options_.address.port, tv);
  if (!c || c->err) {
    std::string why = ContextError(c);
    if (c) redisFree(c);
    return Fail("cannot reach " + options_.address.Describe() + ": " + why);
  }
  // A subscription waits for messages as long as it takes; a publish does not.
  if (!for_subscription) redisSetTimeout(c, tv);
  if (!options_.address.password.empty()) {
    // The %b arguments carry a pointer and a length, so spaces or percent signs in the password do
    // not alter the command. Without a user name the one-argument form of AUTH is sent.
    Reply r(static_cast<redisReply*>(
        options_.address.user.empty()
            ? redisCommand(c, "AUTH %b", options_.address.password.data(),
                           options_.address.password.size())
            : redisCommand(c, "AUTH %b %b", options_.address.user.data(),
                           options_.address.user.size(), options_.address.password.data(),
                           options_.address.password.size())));
    if (!r || r->type == REDIS_REPLY_ERROR) {
      std::string why = r ? std::string(ReplyText(r.get())) : ContextError(c);
      redisFree(c);
      return Fail(options_.address.Describe() + " refused the password: " + why);
    }
  }
  return c;
}

Result<void> RedisFanout::Subscribe(redisContext* c) {
  // Redis confirms with an array whose first element is "subscribe". Reading it here means
  // ReceiveLoop starts with the messages, and a refusal is known before any thread depends on the
  // subscription.
  Reply r(static_cast<redisReply*>(
      redisCommand(c, "SUBSCRIBE %b", options_.channel.data(), options_.channel.size())));
  if (!r)
    return Fail("subscribing at " + options_.address.Describe() + " failed: " + ContextError(c));
  if (r->type != REDIS_REPLY_ARRAY || r->elements < 1 || ReplyText(r->element[0]) != "subscribe") {
    return Fail("subscribing at " + options_.address.Describe() +
                " was refused: " + std::string(ReplyText(r.get())));
  }
  return Ok();
}

// Subscribes before anything can be published, so that this process also receives its own first
// changes. Both connections must succeed before a thread starts; a failure frees what was opened.
// It must not be called again without Stop in between, since assigning to a running std::thread
// terminates the process.
Result<void> RedisFanout::Start() {
  PD_TRY_ASSIGN(redisContext * sub, Connect(true));
  if (auto subscribed = Subscribe(sub); !subscribed) {
    redisFree(sub);
    return subscribed;
  }
  auto pub = Connect(false);
  if (!pub.ok()) {
    redisFree(sub);
    return std::move(pub).error();
  }
  // Needs no lock: the publishing thread does not exist yet, and Stop touches the pointer again
  // only after joining it.
  publisher_ = pub.value();
  {
    std::lock_guard lock(subscriber_mutex_);
    subscriber_ = sub;
    stopping_ = false;
  }
  {
    std::lock_guard lock(queue_mutex_);
    publishing_stopped_ = false;
  }
  receiver_ = std::thread([this] { ReceiveLoop(); });
  publisher_thread_ = std::thread([this] { PublishLoop(); });
  spdlog::info("chat: fan-out through {} on channel {:?}", options_.address.Describe(),
               options_.channel);
  return Ok();
}

// The publisher is stopped first and the receiver second, so that changes can still arrive while
// the queue is drained. A second call finds no joinable thread and null contexts, and does nothing
// more; the destructor relies on that.
void RedisFanout::Stop() {
  // What is queued is still published (or delivered here) before the thread ends.
  {
    std::lock_guard lock(queue_mutex_);
    publishing_stopped_ = true;
  }
  queue_cv_.notify_all();
  if (publisher_thread_.joinable()) publisher_thread_.join();
  {
    std::lock_guard lock(subscriber_mutex_);
    stopping_ = true;
    // Wakes the receiver out of its blocking read; it frees the context.
    if (subscriber_) ::shutdown(subscriber_->fd, SHUT_RDWR);
  }
  // Ends the wait between reconnects, when there is no socket to shut down.
  stop_cv_.notify_all();
  if (receiver_.joinable()) receiver_.join();
  {
    std::lock_guard lock(subscriber_mutex_);
    // With stopping_ set the receiver returns without freeing, so a context that is left is freed
    // here, after the join.
    if (subscriber_) redisFree(subscriber_);
    subscriber_ = nullptr;
  }
  if (publisher_) redisFree(publisher_);
  publisher_ = nullptr;
}

void RedisFanout::Posted(const ChatRecord& r) {
  Publish(ChatChange{ChatChange::Kind::kPosted, r});
}

void RedisFanout::Deleted(int64_t message_id) {
  ChatChange change{ChatChange::Kind::kDeleted, {}};
  change.record.id = message_id;
  Publish(std::move(change));
}

void RedisFanout::AccountDeleted(int64_t player_id) {
  ChatChange change{ChatChange::Kind::kAccountDeleted, {}};
  change.record.player_id = player_id;
  Publish(std::move(change));
}

void RedisFanout::Blocked(int64_t blocker_id, int64_t author_id) {
  ChatChange change{ChatChange::Kind::kBlocked, {}};
  change.record.player_id = blocker_id;
  change.record.id = author_id;
  Publish(std::move(change));
}

void RedisFanout::Unblocked(int64_t blocker_id, int64_t author_id) {
  ChatChange change{ChatChange::Kind::kUnblocked, {}};
  change.record.player_id = blocker_id;
  change.record.id = author_id;
  Publish(std::move(change));
}

// Normally returns once the change is queued, without waiting for the network. When the queue is
// full or Stop has begun, the change is delivered on the calling thread, after the queue lock is
// released, so a callback does not hold up other publishers.
void RedisFanout::Publish(ChatChange change) {
  {
    std::lock_guard lock(queue_mutex_);
    if (!publishing_stopped_ && queue_.size() < options_.max_queued) {
      queue_.push_back(std::move(change));
      queue_cv_.notify_one();
      return;
    }
  }
  log_.Warn(
      "fan-out queue full",
      "chat: {} changes wait to be published at {}; this one reaches only this process's players",
      options_.max_queued, options_.address.Describe());
  delivered_locally_.fetch_add(1);
  Deliver(change);
}

void RedisFanout::PublishLoop() {
  std::vector<ChatChange> batch;
  for (;;) {
    {
      std::unique_lock lock(queue_mutex_);
      // The predicate also covers a stop or a change that came before the wait began.
      queue_cv_.wait(lock, [this] { return publishing_stopped_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopped, and nothing left
      // Takes the whole queue at once and leaves the emptied vector in its place, so the network
      // work runs without the lock. The limit max_queued thus counts waiting changes, not the
      // batch being sent.
      batch.swap(queue_);
    }
    PublishBatch(batch);
    batch.clear();
  }
}

// Sends the batch as a pipeline: all commands first, then one reply for each, in order. confirmed
// is the length of the prefix Redis has acknowledged; a second attempt starts there, and what is
// left after it is delivered locally.
void RedisFanout::PublishBatch(std::vector<ChatChange>& batch) {
  size_t confirmed = 0;
  std::string failure;
  // Twice at most: a connection that went stale while nothing was published
  // fails its first batch, and a fresh one then takes it.
  for (int attempt = 0; attempt < 2 && confirmed < batch.size(); ++attempt) {
    const auto now = std::chrono::steady_clock::now();
    if (!publisher_) {
      if (now < next_publish_connect_) {
        if (failure.empty()) failure = "waiting to reconnect";
        break;
      }
      // One attempt per backoff: while Redis is down a batch costs nothing.
      auto pub = Connect(false);
      if (!pub.ok()) {
        failure = pub.error().message;
        // After a successful connection the waits run 50, 100, 200 ms and so on up to max_backoff.
        // Batches that come before the deadline skip the connection attempt and go straight to
        // local delivery.
        next_publish_connect_ = now + publish_backoff_;
        publish_backoff_ = std::min(publish_backoff_ * 2, options_.max_backoff);
        break;
      }
      publisher_ = pub.value();
      publish_backoff_ = std::chrono::milliseconds(50);
    }
    const size_t first = confirmed;
    for (size_t i = first; i < batch.size(); ++i) {
      const std::string message = EncodeChatChange(batch[i]);
      // Only adds the command to the output buffer; the first redisGetReply below sends it.
      redisAppendCommand(publisher_, "PUBLISH %b %b", options_.channel.data(),
                         options_.channel.size(), message.data(), message.size());
    }
    for (; confirmed < batch.size(); ++confirmed) {
      void* raw = nullptr;
      if (redisGetReply(publisher_, &raw) != REDIS_OK) {
        failure = ContextError(publisher_);
        break;
      }
      Reply r(static_cast<redisReply*>(raw));
      // PUBLISH answers with the number of receivers, so any integer, even 0, counts as confirmed.
      if (!r || r->type != REDIS_REPLY_INTEGER) {
        failure = r ? std::string(ReplyText(r.get())) : ContextError(publisher_);
        break;
      }
    }
    // Adds only this attempt's share: with 5 changes, 2 confirmed at first and 3 on the retry, it
    // adds 2 and then 3.
    published_.fetch_add(confirmed - first);
    if (confirmed < batch.size()) {
      // The context is of no use after an I/O error, nor after a refusal we
      // cannot tell from one.
      redisFree(publisher_);
      publisher_ = nullptr;
    }
  }
  if (confirmed == batch.size()) return;
  log_.Warn("fan-out publish failed",
            "chat: publishing at {} failed ({}); {} changes reach only this process's players",
            options_.address.Describe(), failure, batch.size() - confirmed);
  delivered_locally_.fetch_add(batch.size() - confirmed);
  for (size_t i = confirmed; i < batch.size(); ++i) Deliver(batch[i]);
}

// Calls the callback for the kind of change. An unset callback is skipped, as calling an empty
// std::function would throw. For a block and its lifting, player_id is the blocker and id the
// author, in the order the callbacks take them.
void RedisFanout::Deliver(const ChatChange& change) {
  switch (change.kind) {
    case ChatChange::Kind::kPosted:
      if (deliver_.posted) deliver_.posted(change.record);
      break;
    case ChatChange::Kind::kDeleted:
      if (deliver_.deleted) deliver_.deleted(change.record.id);
      break;
    case ChatChange::Kind::kAccountDeleted:
      if (deliver_.account_deleted) deliver_.account_deleted(change.record.player_id);
      break;
    case ChatChange::Kind::kBlocked:
      if (deliver_.blocked) deliver_.blocked(change.record.player_id, change.record.id);
      break;
    case ChatChange::Kind::kUnblocked:
      if (deliver_.unblocked) deliver_.unblocked(change.record.player_id, change.record.id);
      break;
  }
}

// Runs as two states: with a subscriber context it blocks reading, and without one it waits,
// reconnects and subscribes again. Only this thread replaces or frees the context while it runs,
// which is why it may read from it without the lock; Stop merely shuts down its socket.
void RedisFanout::ReceiveLoop() {
  auto backoff = std::chrono::milliseconds(50);
  for (;;) {
    redisContext* c = nullptr;
    {
      std::lock_guard lock(subscriber_mutex_);
      if (stopping_) return;
      c = subscriber_;
    }
    if (c) {
      void* raw = nullptr;
      int rc = redisGetReply(c, &raw);
      // Takes ownership at once, whatever rc says; the deleter ignores null.
      Reply r(static_cast<redisReply*>(raw));
      if (rc == REDIS_OK && r) {
        // Reset by a reply that arrived, not by a new subscription, so a server that accepts
        // connections and soon drops them still meets growing waits.
        backoff = std::chrono::milliseconds(50);
        // ["message", channel, payload]
        if (r->type == REDIS_REPLY_ARRAY && r->elements == 3 &&
            ReplyText(r->element[0]) == "message" && r->element[2]->type == REDIS_REPLY_STRING) {
          // Stays alive to the end of this block, so it spans both the decoding and the delivery
          // on this thread.
          common::ChatArrivalScope arrival(common::ChatArrival::kFanout,
                                           std::chrono::steady_clock::now());
          auto decoded = DecodeChatChange(std::span<const uint8_t>(
              reinterpret_cast<const uint8_t*>(r->element[2]->str), r->element[2]->len));
          if (decoded.ok()) {
            received_.fetch_add(1);
            Deliver(decoded.value());
          } else {
            // A message that does not decode is counted and dropped; the subscription goes on.
            refused_.fetch_add(1);
            log_.Warn("fan-out foreign message",
                      "chat: a message on channel {:?} is no chat change ({}); dropped",
                      options_.channel, decoded.error().message);
          }
        }
        continue;
      }
      std::lock_guard lock(subscriber_mutex_);
      // The read also fails when Stop shuts the socket down, and that is no loss to report.
      if (stopping_) return;
      log_.Warn("fan-out subscription lost",
                "chat: the subscription at {} was lost ({}); reconnecting, and what is published "
                "meanwhile is missed",
                options_.address.Describe(), ContextError(c));
      redisFree(subscriber_);
      // Makes Subscribed return false and sends the loop into its reconnecting state.
      subscriber_ = nullptr;
    }
    {
      std::unique_lock lock(subscriber_mutex_);
      // Waits without holding the mutex, and returns true as soon as Stop sets the flag, so a long
      // backoff does not delay the shutdown.
      if (stop_cv_.wait_for(lock, backoff, [this] { return stopping_; })) return;
    }
    backoff = std::min(backoff * 2, options_.max_backoff);
    auto fresh = Connect(true);
    if (fresh.ok()) {
      if (auto subscribed = Subscribe(fresh.value()); !subscribed) {
        log_.Warn("fan-out resubscribe failed", "chat: {}", subscribed.error().message);
        redisFree(fresh.value());
        continue;
      }
      {
        std::lock_guard lock(subscriber_mutex_);
        // Stop may have begun during Connect, when there was no context for it to shut down. The
        // new connection is then freed here, and no gap is reported.
        if (stopping_) {
          redisFree(fresh.value());
          return;
        }
        // The new subscription is in place before gap is called, so changes published while the
        // callback reads again wait in the connection and are delivered afterwards.
        subscriber_ = fresh.value();
      }
      // What was published while the subscription was down is missed: told
      // before the subscription counts as back, so that whoever sees the count
      // also sees the gap.
      if (deliver_.gap) deliver_.gap();
      resubscribed_.fetch_add(1);
      spdlog::info("chat: subscribed again at {}", options_.address.Describe());
    } else {
      log_.Warn("fan-out resubscribe failed", "chat: {}", fresh.error().message);
    }
  }
}

// False before Start, while reconnecting, and from the moment Stop sets its flag.
bool RedisFanout::Subscribed() const {
  std::lock_guard lock(subscriber_mutex_);
  return subscriber_ != nullptr && !stopping_;
}

// Each counter is read on its own, so the figures need not belong to one instant while the threads
// run.
RedisFanoutStats RedisFanout::stats() const {
  return RedisFanoutStats{published_.load(), received_.load(), delivered_locally_.load(),
                          refused_.load(), resubscribed_.load()};
}

}  // namespace pd::devserver::fanout
