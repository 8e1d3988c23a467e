// The sign-in, registration and chat limits counted in Redis, so that every
// process behind one balancer counts one rate: with N processes counting in
// their own memory, a client spread over them would get N times the attempts.
// Each check is one Lua script, run atomically by Redis on its own clock. When
// Redis does not answer, the caller counts in its own memory instead (logged).
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "devserver/common/throttle.h"
#include "devserver/fanout/redis_fanout.h"

struct redisContext;

namespace pd::devserver::fanout {

class RedisLimits {
 public:
  // `prefix` starts every key (the processes of one deployment share it).
  RedisLimits(RedisAddress address, std::string prefix,
              std::chrono::milliseconds timeout = std::chrono::milliseconds(500));
  ~RedisLimits();
  RedisLimits(const RedisLimits&) = delete;
  RedisLimits& operator=(const RedisLimits&) = delete;

  // Connects (and signs in), so that a wrong address fails at start.
  Result<void> Start();

  // Throttle::Attempt's answer for `key` under `rule` (named `rule_name`):
  // nullopt when allowed, else the wait before the next try.
  Result<std::optional<std::chrono::seconds>> Attempt(std::string_view rule_name,
                                                      const common::ThrottleRule& rule,
                                                      std::string_view key);
  // A token bucket: `burst` at once, then `per_second`; true when a token was taken.
  Result<bool> Take(std::string_view bucket, std::string_view key, int burst, double per_second);

 private:
  Result<long long> Script(const char* script, const std::vector<std::string>& keys,
                           const std::vector<std::string>& args);

  RedisAddress address_;
  std::string prefix_;
  std::chrono::milliseconds timeout_;
  std::mutex mutex_;                 // the connection, one command at a time
  redisContext* context_ = nullptr;  // under mutex_; reconnected after an error
};

}  // namespace pd::devserver::fanout
