// Memory of a whole process, for the probe programs (bench/*_probe.cpp), which
// print their figures as TABLE lines (bench_table.h) beside an anchor measured the
// same way in the same run: the peak resident set the kernel reports when a
// program ends (support/program_run.h), or the resident set sampled while a
// program that does not end by itself runs.
#pragma once

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/program_run.h"

namespace pd::bench {

inline long CurrentRssKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

// Lets a program settle for `settle`, samples its resident set every 50 ms for
// `sample`, then stops it. The largest sample; 0 when it did not run.
inline long SampledRssKb(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         const std::string& log, std::chrono::milliseconds settle,
                         std::chrono::milliseconds sample) {
  pid_t pid = pd::testing::StartProgram(argv, log, env);
  if (pid <= 0) return 0;
  std::this_thread::sleep_for(settle);
  long most = 0;
  auto until = std::chrono::steady_clock::now() + sample;
  while (std::chrono::steady_clock::now() < until) {
    most = std::max(most, CurrentRssKb(pid));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(pid, SIGTERM);
  pd::testing::FinishProgram(pid, log, std::chrono::seconds(10));
  return most;
}

inline std::string FormatMb(long kb) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(kb) / 1024.0);
  return buf;
}

}  // namespace pd::bench
