// Retry by name: each controller keeps a table from task name to a factory that
// builds a fresh task, so a failed web exchange restarts from its first step
// ("LoginProcess", "fetchChat" with its message text, ...). The old instance has
// already ended when the retry runs; nothing is resumed.
//
//   RetryTable retries;
//   retries.Add("fetchLeaderboard", [this] { return fetchLeaderboard(); });
//   retries.Add2("fetchChat", [this](std::string text) { return fetchChat(text); });
//   retries.Restart(*this, "fetchLeaderboard");
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/task.h"

namespace pd::platform {
class Component;
class Engine;
}  // namespace pd::platform

namespace pd::session {

class Library;

class RetryTable {
 public:
  using Factory = std::function<platform::Task()>;
  using FactoryWith = std::function<platform::Task(std::string)>;

  // Names restarted by retry(function).
  void Add(std::string name, Factory factory);
  // Names restarted by retry2(function, variable); the variable goes to the task.
  void Add2(std::string name, FactoryWith factory);

  // Starts a fresh task of `name` on `owner` and returns its handle. Returns
  // nullopt (and starts nothing) when the table does not list the name: unknown
  // names are ignored.
  std::optional<platform::TaskHandle> Restart(platform::Component& owner,
                                              std::string_view name) const;
  std::optional<platform::TaskHandle> Restart2(platform::Component& owner, std::string_view name,
                                               std::string variable) const;

  bool Contains(std::string_view name) const { return plain_.count(name) > 0; }
  bool Contains2(std::string_view name) const { return with_.count(name) > 0; }

 private:
  std::map<std::string, Factory, std::less<>> plain_;
  std::map<std::string, FactoryWith, std::less<>> with_;
};

// The title screen's limit on automatic restarts, counted in Library.FailSafe for
// the life of the process. Returns true when the caller may restart its task
// (FailSafe was 50 or less and has been raised by 1). Returns false when the limit
// has passed (FailSafe above 50): the title scene is reloaded instead and FailSafe
// is left as it is. Unknown names count too, so call this before the table lookup.
bool CountTitleRetry(Library& library, platform::Engine& engine);

inline constexpr int kTitleRetryLimit = 50;

// The wait before the restart that follows `failures_before` failed attempts in a
// row: `first` for the first restart, twice as long each time after, never more
// than `longest` (0.25, 0.5, 1, 2, 4, 8, 8, ... for first 0.25 and longest 8).
// Used wherever a request that found no server is asked again, so that a server
// that is down is not asked again and again within a second.
double BackoffWait(int failures_before, double first, double longest);

}  // namespace pd::session
