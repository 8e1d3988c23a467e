// Runs a built program of the project (the client, the back end) as a child
// process, with its output in a log file, killed when it outlives its limit.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace pd::testing {

struct ProgramRun {
  int exit_code = -1;  // -1: did not finish in time (killed) or could not start
  std::string output;  // standard output and error
};

// `extra_env` entries ("NAME=value") come before the inherited environment, so
// they win over it.
ProgramRun RunProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::filesystem::path& log, std::chrono::seconds limit,
                      const std::vector<std::string>& extra_env = {});

// A program running beside the test (a back-end process), stopped with SIGTERM
// when this object goes (then killed if it does not end in time).
class RunningProgram {
 public:
  RunningProgram(const std::filesystem::path& program, const std::vector<std::string>& args, std::filesystem::path log,
                 const std::vector<std::string>& extra_env = {});
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  bool started() const { return pid_ > 0; }
  // Whether `text` appears in its output within `limit` (false at once when the
  // program ended without it).
  bool WaitForOutput(std::string_view text, std::chrono::milliseconds limit) const;
  std::string output() const;
  // SIGTERM, then the exit code (-1 when it had to be killed or never started).
  int Stop(std::chrono::milliseconds limit = std::chrono::seconds(10));

 private:
  std::filesystem::path log_;
  pid_t pid_ = 0;
  int exit_code_ = -1;
};

}  // namespace pd::testing
