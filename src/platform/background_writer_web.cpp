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

bool BackgroundFileWriter::Hand(Render render, bool stop_before_rename) {
  const bool previous_ok = last_write_ok_;
  ++handed_over_;
  bool ok = false;
  if (std::optional<std::string> text = render()) {
    AtomicWriteOptions options = options_;
    options.stop_before_rename = stop_before_rename;
    if (auto written = WriteFileAtomically(file_, *text, options); !written) {
      spdlog::warn("{} not saved: {}", what_, written.error().message);
    } else {
      ok = true;
    }
  }
  finished_ = handed_over_;
  last_write_ok_ = ok;
  return previous_ok;
}

bool BackgroundFileWriter::Flush() {
  return last_write_ok_;
}

}  // namespace pd::platform
