#include "platform/background_writer.h"

#include <spdlog/spdlog.h>

namespace pd::platform {

BackgroundFileWriter::BackgroundFileWriter(std::filesystem::path file, std::string what,
                                           AtomicWriteOptions options)
    : file_(std::move(file)), what_(std::move(what)), options_(options) {}

BackgroundFileWriter::~BackgroundFileWriter() {
  if (!thread_.joinable()) return;
  Flush();
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

bool BackgroundFileWriter::Hand(Render render, bool stop_before_rename) {
  bool previous_ok = true;
  {
    std::lock_guard lock(mu_);
    pending_ = std::move(render);  // an older snapshot not yet taken is replaced
    pending_stops_before_rename_ = stop_before_rename;
    ++handed_over_;
    previous_ok = last_write_ok_;
  }
  if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
  wake_.notify_one();
  return previous_ok;
}

bool BackgroundFileWriter::Flush() {
  std::unique_lock lock(mu_);
  written_.wait(lock, [&] { return finished_ >= handed_over_; });
  return last_write_ok_;
}

void BackgroundFileWriter::Run() {
  std::unique_lock lock(mu_);
  for (;;) {
    wake_.wait(lock, [&] { return pending_.has_value() || stopping_; });
    if (!pending_) return;  // stopping, and everything is written
    Render render = std::move(*pending_);
    pending_.reset();
    const uint64_t generation = handed_over_;
    AtomicWriteOptions options = options_;
    options.stop_before_rename = pending_stops_before_rename_;
    lock.unlock();

    bool ok = false;
    if (std::optional<std::string> text = render()) {
      if (auto written = WriteFileAtomically(file_, *text, options); !written) {
        spdlog::warn("{} not saved: {}", what_, written.error().message);
      } else {
        ok = true;
      }
    }

    lock.lock();
    finished_ = generation;
    last_write_ok_ = ok;
    written_.notify_all();
  }
}

}  // namespace pd::platform
