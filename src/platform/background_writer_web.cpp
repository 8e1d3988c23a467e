// The browser's file writer: the page has one thread, so each snapshot is
// written as it is handed over (atomically, into the data folder that IndexedDB
// backs; the write's PersistFolder starts the copy to IndexedDB). Flush has
// nothing left to wait for.
#include <spdlog/spdlog.h>

#include "platform/background_writer.h"

namespace pd::platform {

BackgroundFileWriter::BackgroundFileWriter(std::filesystem::path file, std::string what,
                                           AtomicWriteOptions options)
    : file_(std::move(file)), what_(std::move(what)), options_(options) {}

BackgroundFileWriter::~BackgroundFileWriter() = default;

Result<void> BackgroundFileWriter::LastOutcome() const {
  if (last_error_) return Fail(*last_error_);
  return Ok();
}

Result<void> BackgroundFileWriter::Hand(Render render, bool stop_before_rename) {
  Result<void> previous = LastOutcome();
  ++handed_over_;
  last_error_.reset();
  if (std::optional<std::string> text = render()) {
    AtomicWriteOptions options = options_;
    options.stop_before_rename = stop_before_rename;
    if (auto written = WriteFileAtomically(file_, *text, options); !written) {
      spdlog::warn("{} not saved: {}", what_, written.error().message);
      last_error_ = written.error().message;
    } else {
      on_disk_ = handed_over_;
    }
  } else {
    last_error_ = what_ + ": nothing to write";
  }
  finished_ = handed_over_;
  return previous;
}

Result<void> BackgroundFileWriter::Flush() {
  return LastOutcome();
}

BackgroundFileWriter::Progress BackgroundFileWriter::progress() const {
  return Progress{handed_over_, finished_, on_disk_};
}

}  // namespace pd::platform
