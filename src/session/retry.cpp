/*
 * Restarts a component's tasks by name and sets the limit and the waits of automatic retries.
 * Factories without and with an argument live in two separate tables, so one name may stand in
 * both. A restart calls the factory for a fresh task and starts it on the owner; an unknown name
 * starts nothing.
 */
#include "session/retry.h"

#include <algorithm>
#include <cmath>

#include <spdlog/spdlog.h>

#include "platform/component.h"
#include "platform/engine.h"
#include "session/library.h"

namespace pd::session {

void RetryTable::Add(std::string name, Factory factory) {
  plain_[std::move(name)] = std::move(factory);
}

void RetryTable::Add2(std::string name, FactoryWith factory) {
  with_[std::move(name)] = std::move(factory);
}

std::optional<platform::TaskHandle> RetryTable::Restart(platform::Component& owner,
                                                        std::string_view name) const {
  auto it = plain_.find(name);
  if (it == plain_.end()) {
    spdlog::debug("retry: '{}' is not a task of {}; ignored", name, owner.type_name());
    return std::nullopt;
  }
  return owner.StartTask(it->second());
}

std::optional<platform::TaskHandle> RetryTable::Restart2(platform::Component& owner,
                                                         std::string_view name,
                                                         std::string variable) const {
  auto it = with_.find(name);
  if (it == with_.end()) {
    spdlog::debug("retry2: '{}' is not a task of {}; ignored", name, owner.type_name());
    return std::nullopt;
  }
  return owner.StartTask(it->second(std::move(variable)));
}

bool CountTitleRetry(Library& library, platform::Engine& engine) {
  // Tested before the count is raised: a limit of 3 would let counts 0 to 3 pass, which is four
  // restarts from zero. The reload leaves the count as it is.
  if (library.FailSafe > kTitleRetryLimit) {
    spdlog::warn("title screen: {} automatic restarts used up; reloading the title scene",
                 library.FailSafe);
    engine.LoadScene("Titlescreen");
    return false;
  }
  ++library.FailSafe;
  return true;
}

double BackoffWait(int failures_before, double first, double longest) {
  // Past 2^60 the wait is the longest anyway; the bound keeps pow finite.
  const int doublings = std::clamp(failures_before, 0, 60);
  // With first 1 and longest 30, failures 0, 1 and 2 wait 1, 2 and 4; 5 gives 32, cut to 30.
  return std::min(longest, first * std::pow(2.0, doublings));
}

}  // namespace pd::session
