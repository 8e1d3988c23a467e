// Runs a built program of the project (the client, the back end) or a helper
// daemon as a child process, with its output in a log file, killed when it
// outlives its limit.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace pd::testing {

struct ProgramRun {
  int exit_code = -1;    // -1: did not finish in time (killed) or could not start
  std::string output;    // standard output and error
  long peak_rss_kb = 0;  // the kernel's high-water mark of its resident set
};

// Starts `argv` (argv[0] looked up on PATH when it names no folder) with its
// standard output and error in `log`, and its standard input from `input` when
// that is a descriptor. `extra_env` entries ("NAME=value") come before the
// inherited environment, so they win over it. Returns the child, or -1.
pid_t StartProgram(const std::vector<std::string>& argv, const std::filesystem::path& log,
                   const std::vector<std::string>& extra_env = {}, int input = -1);

// Waits for a started program to end, killing it after `limit`.
ProgramRun FinishProgram(pid_t pid, const std::filesystem::path& log, std::chrono::seconds limit);

ProgramRun RunProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::filesystem::path& log, std::chrono::seconds limit,
                      const std::vector<std::string>& extra_env = {});

// A program running beside the test (a back-end process), stopped with SIGTERM
// when this object goes (then killed if it does not end in time).
class RunningProgram {
 public:
  RunningProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                 std::filesystem::path log, const std::vector<std::string>& extra_env = {});
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // Whether `text` appears in its output within `limit` (false at once when the
  // program ended without it).
  bool WaitForOutput(std::string_view text, std::chrono::milliseconds limit) const;
  std::string output() const;
  // SIGTERM, then the exit code (-1 when it had to be killed or never started).
  int Stop(std::chrono::seconds limit = std::chrono::seconds(10));

 private:
  std::filesystem::path log_;
  pid_t pid_ = -1;
  int exit_code_ = -1;
};

}  // namespace pd::testing
