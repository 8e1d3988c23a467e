// Runs a program of the project as a child process and measures its memory: the
// peak resident set the kernel reports when it ends, or the resident set sampled
// while it runs. For the probe programs (bench/*_probe.cpp), which print their
// figures as TABLE lines (bench_table.h) beside an anchor measured the same way
// in the same run.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace pd::bench {

struct ProcessFigures {
  int exit_code = -1;         // -1: could not start, or killed
  long peak_rss_kb = 0;       // the kernel's high-water mark (wait4)
  long sampled_rss_kb = 0;    // the largest VmRSS seen while sampling
};

// Starts `argv` (argv[0] looked up on PATH) with `env` added before this
// process's environment and its output sent to `log`.
inline pid_t StartProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                          const std::string& log) {
  std::vector<std::string> environment = env;
  for (char** e = environ; *e; ++e) environment.emplace_back(*e);
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

inline long CurrentRssKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

// Waits for `pid` to end, killing it after `limit`.
inline ProcessFigures Finish(pid_t pid, std::chrono::seconds limit, long sampled = 0) {
  ProcessFigures f;
  f.sampled_rss_kb = sampled;
  auto until = std::chrono::steady_clock::now() + limit;
  int status = 0;
  rusage usage{};
  for (;;) {
    pid_t r = ::wait4(pid, &status, WNOHANG, &usage);
    if (r == pid) break;
    if (r < 0) return f;
    if (std::chrono::steady_clock::now() > until) {
      ::kill(pid, SIGKILL);
      ::wait4(pid, &status, 0, &usage);
      f.peak_rss_kb = usage.ru_maxrss;
      return f;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  f.peak_rss_kb = usage.ru_maxrss;
  if (WIFEXITED(status)) f.exit_code = WEXITSTATUS(status);
  return f;
}

// Runs a program to its end.
inline ProcessFigures RunToEnd(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                               const std::string& log, std::chrono::seconds limit) {
  pid_t pid = StartProcess(argv, env, log);
  if (pid <= 0) return {};
  return Finish(pid, limit);
}

// Runs a program that does not end by itself: lets it settle for `settle`,
// samples its resident set every 50 ms for `sample`, then stops it.
inline ProcessFigures RunAndSample(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                   const std::string& log, std::chrono::milliseconds settle,
                                   std::chrono::milliseconds sample) {
  pid_t pid = StartProcess(argv, env, log);
  if (pid <= 0) return {};
  std::this_thread::sleep_for(settle);
  long most = 0;
  auto until = std::chrono::steady_clock::now() + sample;
  while (std::chrono::steady_clock::now() < until) {
    most = std::max(most, CurrentRssKb(pid));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(pid, SIGTERM);
  ProcessFigures f = Finish(pid, std::chrono::seconds(10), most);
  f.exit_code = most > 0 ? 0 : -1;  // it was running while sampled
  return f;
}

inline std::string FormatMb(long kb) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(kb) / 1024.0);
  return buf;
}

}  // namespace pd::bench
