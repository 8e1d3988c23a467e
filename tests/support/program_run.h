// Runs a built program of the project (the client, the back end) or a helper
// daemon as a child process, with its output in a log file, killed when it
// outlives its limit.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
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

}  // namespace pd::testing
