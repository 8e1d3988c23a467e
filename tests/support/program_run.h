// Runs a built program of the project (the client, the back end) as a child
// process, with its output in a log file, killed when it outlives its limit.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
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

}  // namespace pd::testing
