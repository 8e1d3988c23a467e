// The guard around every call into an advert SDK: a missing SDK, a failed
// result or an exception that escapes the SDK is logged and swallowed, so that a
// misbehaving SDK never takes the app down with it.
#pragma once

#include <exception>
#include <string_view>
#include <utility>

#include <spdlog/spdlog.h>

#include "base/result.h"

namespace pd::platform {

// Runs `call(*sdk)` (which returns a Result) and returns its result; a missing
// SDK or an exception becomes a failed result. Every failure is logged once per
// call as `what` ("audio SDK A: request and play").
template <class Sdk, class Call>
auto GuardedSdkCall(std::string_view what, Sdk* sdk, Call&& call) -> decltype(call(*sdk)) {
  using R = decltype(call(*sdk));
  if (!sdk) {
    spdlog::warn("{}: the SDK is not there; call skipped", what);
    return R(Fail("no SDK"));
  }
  try {
    R result = std::forward<Call>(call)(*sdk);
    if (!result.ok()) spdlog::warn("{} failed: {}", what, result.error().message);
    return result;
  } catch (const std::exception& e) {
    spdlog::warn("{} threw: {}", what, e.what());
    return R(Fail(e.what()));
  } catch (...) {
    spdlog::warn("{} threw an unknown exception", what);
    return R(Fail("unknown exception"));
  }
}

}  // namespace pd::platform
