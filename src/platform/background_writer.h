// A file kept up to date off the main thread: each Hand() gives the writer the
// newest content as a snapshot of whatever the caller keeps, and its thread turns
// the newest snapshot into text and writes it atomically (temporary file, flush,
// rename, folder flush), so a burst of changes becomes as many writes as the
// writer can reach, each of them whole, and a process killed at any moment leaves
// the previous or a newer complete file. What the main thread pays is the copy
// of its snapshot.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "base/result.h"
#include "platform/file_util.h"

namespace pd::platform {

class BackgroundFileWriter {
 public:
  // Makes the file's text from the snapshot it was handed, on the writer's
  // thread; nullopt (the renderer logs why) skips that snapshot.
  using Render = std::function<std::optional<std::string>()>;

  // `what` names the file in log lines ("preferences", "notifications").
  BackgroundFileWriter(std::filesystem::path file, std::string what,
                       AtomicWriteOptions options = {});
  // Writes whatever was handed over before it goes.
  ~BackgroundFileWriter();
  BackgroundFileWriter(const BackgroundFileWriter&) = delete;
  BackgroundFileWriter& operator=(const BackgroundFileWriter&) = delete;

  // Hands the newest content over and returns at once; `render` owns its
  // snapshot. `stop_before_rename` is a test seam: that snapshot's write stops
  // after the temporary file, as if the process died before the rename. Fails,
  // with the reason, when the previous write failed (logged then); this one is
  // still tried.
  Result<void> Hand(Render render, bool stop_before_rename = false);
  // Waits until everything handed over so far is written; fails, with the
  // reason, when the newest write failed (logged then).
  Result<void> Flush();

  // How far the writes have come, counted in snapshots handed over (the first
  // is 1): every snapshot up to `finished` has been written or failed, and every
  // one up to `on_disk` is in the file (a later snapshot holds what the earlier
  // ones held, so one written write covers them all). Any thread; for a caller
  // that waits for a snapshot without blocking (the award outbox).
  struct Progress {
    uint64_t handed_over = 0;
    uint64_t finished = 0;
    uint64_t on_disk = 0;
  };
  Progress progress() const;

 private:
  void Run();
  // The outcome of the newest finished write (under mu_).
  Result<void> LastOutcome() const;

  std::filesystem::path file_;
  std::string what_;
  AtomicWriteOptions options_;
  mutable std::mutex mu_;
  std::condition_variable wake_;     // a snapshot is pending, or the writer ends
  std::condition_variable written_;  // a write finished
  std::optional<Render> pending_;
  bool pending_stops_before_rename_ = false;
  uint64_t handed_over_ = 0;  // snapshots handed over
  uint64_t finished_ = 0;     // the newest snapshot whose write has finished
  uint64_t on_disk_ = 0;      // the newest snapshot whose write succeeded
  // Why the newest finished write failed; nullopt when it succeeded.
  std::optional<std::string> last_error_;
  bool stopping_ = false;
  std::thread thread_;  // started by the first Hand
};

}  // namespace pd::platform
