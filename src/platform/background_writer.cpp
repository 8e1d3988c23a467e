/*
 * Writes the newest handed-over content to one file on a thread of its own. Hand leaves a render
 * function in a single slot and wakes Run, which takes it, renders and writes without the lock,
 * then publishes the outcome for Flush, progress and the next Hand. The mutex guards the slot, the
 * counters and the last error.
 */
#include "platform/background_writer.h"

#include <spdlog/spdlog.h>

namespace pd::platform {

BackgroundFileWriter::BackgroundFileWriter(std::filesystem::path file, std::string what,
                                           AtomicWriteOptions options)
    : file_(std::move(file)), what_(std::move(what)), options_(options) {}

BackgroundFileWriter::~BackgroundFileWriter() {
  if (!thread_.joinable()) return;
  (void)Flush();  // a failed write was logged; nothing is left to tell
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

Result<void> BackgroundFileWriter::LastOutcome() const {
  if (last_error_) return Fail(*last_error_);
  return Ok();
}

Result<void> BackgroundFileWriter::Hand(Render render, bool stop_before_rename) {
  Result<void> previous;
  {
    std::lock_guard lock(mu_);
    pending_ = std::move(render);  // an older snapshot not yet taken is replaced
    pending_stops_before_rename_ = stop_before_rename;
    ++handed_over_;
    previous = LastOutcome();
  }
  // thread_ is read outside the mutex, so calls to Hand must not overlap each other or the
  // destructor.
  if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
  wake_.notify_one();
  return previous;
}

Result<void> BackgroundFileWriter::Flush() {
  std::unique_lock lock(mu_);
  written_.wait(lock, [&] { return finished_ >= handed_over_; });
  return LastOutcome();
}

BackgroundFileWriter::Progress BackgroundFileWriter::progress() const {
  std::lock_guard lock(mu_);
  return Progress{handed_over_, finished_, on_disk_};
}

void BackgroundFileWriter::Run() {
  std::unique_lock lock(mu_);
  for (;;) {
    wake_.wait(lock, [&] { return pending_.has_value() || stopping_; });
    // The slot is checked before stopping_, so a snapshot still pending at shutdown is written
    // first.
    if (!pending_) return;  // stopping, and everything is written
    Render render = std::move(*pending_);
    pending_.reset();
    // Taken with the snapshot under one lock. If 2 and 3 are handed over while 1 is being written,
    // the next round takes 3 and finished_ goes from 1 to 3, which also releases a Flush waiting
    // for 2.
    const uint64_t generation = handed_over_;
    AtomicWriteOptions options = options_;
    options.stop_before_rename = pending_stops_before_rename_;
    lock.unlock();

    std::optional<std::string> error;
    if (std::optional<std::string> text = render()) {
      if (auto written = WriteFileAtomically(file_, *text, options); !written) {
        error = what_ + " not saved: " + written.error().message;
        spdlog::warn("{}", *error);
      }
    } else {
      error = what_ + " not saved: its content could not be made";  // render logged why
    }

    lock.lock();
    finished_ = generation;
    if (!error) on_disk_ = generation;
    last_error_ = std::move(error);
    written_.notify_all();
  }
}

}  // namespace pd::platform
