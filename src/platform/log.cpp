#include "platform/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <memory>
#include <mutex>
#include <vector>

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include "platform/file_util.h"

namespace pd::platform {

namespace {

// Creates the log file readable by the user alone, or narrows one that an
// earlier build made readable by others, before the sink appends to it.
Result<void> OwnLogFile(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return Fail("cannot open " + file.string() + ": " + std::strerror(errno));
  // The mode passed to open counts just for a file that the call creates, so one that already
  // exists keeps its wider permissions until this call.
  bool narrowed = ::fchmod(fd, 0600) == 0;
  ::close(fd);
  if (!narrowed) return Fail("cannot narrow " + file.string() + ": " + std::strerror(errno));
  return Ok();
}

}  // namespace

bool InitLogging(const std::filesystem::path& log_dir, size_t max_bytes) {
  static std::mutex mu;
  std::lock_guard lock(mu);
  std::vector<spdlog::sink_ptr> sinks;
  sinks.push_back(std::make_shared<spdlog::sinks::stderr_color_sink_mt>());
  bool file_ok = false;
  std::string problem;
  const std::filesystem::path file = log_dir / "prizedraw.log";
  if (auto folder = EnsureFolder(log_dir); !folder) {
    problem = folder.error().message;
  } else if (auto owned = OwnLogFile(file); !owned) {
    problem = owned.error().message;
  } else {
    try {
      // A file the sink opens after a rotation is narrowed as the first one was.
      spdlog::file_event_handlers handlers;
      handlers.after_open = [](const spdlog::filename_t&, std::FILE* f) {
        if (f) ::fchmod(::fileno(f), 0600);
      };
      sinks.push_back(std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
          file.string(), max_bytes, kLogFilesKept, false, handlers));
      file_ok = true;
    } catch (const spdlog::spdlog_ex& e) {
      problem = e.what();
    }
  }
  auto logger = std::make_shared<spdlog::logger>("prizedraw", sinks.begin(), sinks.end());
  logger->set_level(spdlog::level::info);
  logger->flush_on(spdlog::level::warn);
  spdlog::set_default_logger(logger);
  if (!file_ok) spdlog::warn("log file not opened, logging to standard error only: {}", problem);
  return file_ok;
}

}  // namespace pd::platform
