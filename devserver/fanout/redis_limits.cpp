/*
 * Answers rate-limit checks by running Lua scripts inside Redis over one blocking hiredis
 * connection. Attempt and Take turn a check into keys and arguments; Script connects on demand,
 * sends one EVAL and returns its integer. The connection is shared under mutex_, so concurrent
 * checks queue behind each other. A failed Result means that no answer was had, which is different
 * from a check that refuses.
 */
#include "devserver/fanout/redis_limits.h"

#include <hiredis/hiredis.h>

#include <fmt/format.h>

namespace pd::devserver::fanout {
namespace {

// KEYS: blocked, count, strikes. ARGV: attempts, window, first wait, longest
// wait, forget after (seconds). Returns 0 when allowed, else the wait.
constexpr const char* kThrottle = R"lua(
local ttl = redis.call('TTL', KEYS[1])
if ttl > 0 then return ttl end
local n = redis.call('INCR', KEYS[2])
if n == 1 then redis.call('EXPIRE', KEYS[2], ARGV[2]) end
if n <= tonumber(ARGV[1]) then return 0 end
local strikes = redis.call('INCR', KEYS[3])
redis.call('EXPIRE', KEYS[3], ARGV[5])
local wait = tonumber(ARGV[3]) * 2 ^ (strikes - 1)
if wait > tonumber(ARGV[4]) then wait = tonumber(ARGV[4]) end
wait = math.max(1, math.floor(wait))
redis.call('SET', KEYS[1], 1, 'EX', wait)
redis.call('DEL', KEYS[2])
return wait
)lua";

// KEYS: the bucket. ARGV: burst, tokens per second. Redis's own clock, so that
// the processes' clocks need not agree. Returns 1 when a token was taken.
constexpr const char* kBucket = R"lua(
local now = redis.call('TIME')
local ms = tonumber(now[1]) * 1000 + math.floor(tonumber(now[2]) / 1000)
local burst = tonumber(ARGV[1])
local rate = tonumber(ARGV[2])
local b = redis.call('HMGET', KEYS[1], 't', 'ms')
local tokens = tonumber(b[1])
local last = tonumber(b[2])
if tokens == nil or last == nil then tokens = burst; last = ms end
tokens = math.min(burst, tokens + (ms - last) / 1000 * rate)
local taken = 0
if tokens >= 1 then tokens = tokens - 1; taken = 1 end
redis.call('HSET', KEYS[1], 't', tostring(tokens), 'ms', ms)
redis.call('PEXPIRE', KEYS[1], math.ceil(burst / rate * 1000) + 1000)
return taken
)lua";

// tv_usec has to stay below one million, so whole seconds are split off: 1500 ms becomes 1 s and
// 500000 us.
timeval ToTimeval(std::chrono::milliseconds ms) {
  return timeval{static_cast<time_t>(ms.count() / 1000),
                 static_cast<suseconds_t>((ms.count() % 1000) * 1000)};
}

struct ReplyFree {
  void operator()(redisReply* r) const {
    if (r) freeReplyObject(r);
  }
};
using Reply = std::unique_ptr<redisReply, ReplyFree>;

}  // namespace

RedisLimits::RedisLimits(RedisAddress address, std::string prefix,
                         std::chrono::milliseconds timeout)
    : address_(std::move(address)), prefix_(std::move(prefix)), timeout_(timeout) {}

RedisLimits::~RedisLimits() {
  if (context_) redisFree(context_);
}

// Runs a script that touches no key, so that connecting, signing in and EVAL are tried the way a
// real check uses them.
Result<void> RedisLimits::Start() {
  auto answered = Script("return 1", {}, {});
  if (!answered) return answered.error();
  return Ok();
}

Result<long long> RedisLimits::Script(const char* script, const std::vector<std::string>& keys,
                                      const std::vector<std::string>& args) {
  std::lock_guard lock(mutex_);
  // A connection that died while idle shows only when a command fails, so a lost reply gets one
  // more round on a new connection. A failed connect or sign-in returns at once.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!context_) {
      const timeval tv = ToTimeval(timeout_);
      redisContext* c = redisConnectWithTimeout(address_.host.c_str(), address_.port, tv);
      // On failure hiredis gives either null or a context with err set; the latter still has to be
      // freed, after its errstr is copied.
      if (!c || c->err) {
        std::string why = c ? c->errstr : "out of memory";
        if (c) redisFree(c);
        return Fail(fmt::format("limits: cannot reach Redis at {}: {}", address_.Describe(), why));
      }
      redisSetTimeout(c, tv);
      if (!address_.password.empty()) {
        Reply r(static_cast<redisReply*>(
            address_.user.empty()
                ? redisCommand(c, "AUTH %b", address_.password.data(), address_.password.size())
                : redisCommand(c, "AUTH %b %b", address_.user.data(), address_.user.size(),
                               address_.password.data(), address_.password.size())));
        if (!r || r->type == REDIS_REPLY_ERROR) {
          redisFree(c);
          return Fail(fmt::format("limits: Redis at {} refused the password", address_.Describe()));
        }
      }
      context_ = c;
    }
    // Every part goes as its own argument: a key is never read as a command.
    std::vector<std::string> argv = {"EVAL", script, std::to_string(keys.size())};
    for (const auto& k : keys) argv.push_back(prefix_ + k);
    argv.insert(argv.end(), args.begin(), args.end());
    // These point into argv's strings, so argv must not change until the command is sent.
    std::vector<const char*> parts;
    std::vector<size_t> lengths;
    for (const auto& a : argv) {
      parts.push_back(a.data());
      lengths.push_back(a.size());
    }
    Reply r(static_cast<redisReply*>(
        redisCommandArgv(context_, static_cast<int>(parts.size()), parts.data(), lengths.data())));
    if (r && r->type == REDIS_REPLY_INTEGER) return r->integer;
    // An error reply shows that the connection works, so it is kept and the script is not tried
    // again.
    if (r && r->type == REDIS_REPLY_ERROR)
      return Fail(fmt::format("limits: Redis refused the check: {}", r->str));
    // The connection broke: once more on a new one.
    redisFree(context_);
    context_ = nullptr;
  }
  return Fail(fmt::format("limits: Redis at {} did not answer", address_.Describe()));
}

// With 5 attempts, a first wait of 30 s and a longest of 300 s, the sixth call inside the window
// returns 30. The count is then deleted, so five more calls pass after the block, and later
// refusals give 60, 120, 240 and 300. Calls during a block return the time left and count nothing.
Result<std::optional<std::chrono::seconds>> RedisLimits::Attempt(std::string_view rule_name,
                                                                 const common::ThrottleRule& rule,
                                                                 std::string_view key) {
  const std::string base = std::string(rule_name) + ":" + std::string(key);
  PD_TRY_ASSIGN(
      long long wait,
      Script(kThrottle, {base + ":blocked", base + ":count", base + ":strikes"},
             {std::to_string(rule.attempts), std::to_string(rule.window.count()),
              std::to_string(rule.first_wait.count()), std::to_string(rule.max_wait.count()),
              std::to_string(rule.forget_after.count())}));
  if (wait <= 0) return std::optional<std::chrono::seconds>();
  return std::optional<std::chrono::seconds>(std::chrono::seconds(wait));
}

// With burst 5 and 0.5 per second, five calls pass at once, the sixth gets false, and 2 s later
// one token is back. The key lives 11 s after the last call, by when the bucket would be full
// anyway. per_second must be above zero, since the script divides by it.
Result<bool> RedisLimits::Take(std::string_view bucket, std::string_view key, int burst,
                               double per_second) {
  PD_TRY_ASSIGN(long long taken, Script(kBucket, {std::string(bucket) + ":" + std::string(key)},
                                        {std::to_string(burst), fmt::format("{}", per_second)}));
  return taken == 1;
}

}  // namespace pd::devserver::fanout
