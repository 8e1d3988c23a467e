/*
 * Starts child programs with their output sent to a log file, waits for them under a time limit
 * and reads the log back. StartProgram spawns and FinishProgram reaps; RunProgram does both in one
 * call. RunningProgram leaves the child running between the two, so a test can wait for a text in
 * its log before stopping it. A pid may be reaped only once, so Stop forgets it afterwards.
 */
#include "support/program_run.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace pd::testing {

// Returns the child's pid, or -1 when `argv_text` is empty or the spawn fails. The caller has to
// reap the child. An `input` of 0 or more becomes the child's standard input.
pid_t StartProgram(const std::vector<std::string>& argv_text, const std::filesystem::path& log,
                   const std::vector<std::string>& extra_env, int input) {
  if (argv_text.empty()) return -1;
  // posix_spawnp wants writable char pointers, so the strings are copied. The pointers lead into
  // these copies, which must not change until the spawn is done.
  std::vector<std::string> text = argv_text;
  std::vector<char*> argv;
  for (auto& a : text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = extra_env;
  std::vector<char*> envp;
  // The extra variables come before the inherited ones, so a lookup that takes the first match
  // finds the extra value when a name occurs twice.
  for (auto& e : env_text) envp.push_back(e.data());
  for (char** e = environ; *e; ++e) envp.push_back(*e);
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Duplicating the descriptor gives stdout and stderr one shared file offset; opening the log
  // twice would let them overwrite each other.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  if (input >= 0) posix_spawn_file_actions_adddup2(&actions, input, 0);
  pid_t pid = 0;
  int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

ProgramRun FinishProgram(pid_t pid, const std::filesystem::path& log, std::chrono::seconds limit) {
  ProgramRun run;
  auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  rusage usage{};
  bool finished = false;
  while (true) {
    // WNOHANG returns 0 while the child still runs, which leaves room for the deadline check.
    // wait4 also reports the resources this child used.
    pid_t r = wait4(pid, &status, WNOHANG, &usage);
    if (r == pid) {
      finished = true;
      break;
    }
    if (r < 0 && errno != EINTR) break;  // lost track of the child: not a success
    if (std::chrono::steady_clock::now() > deadline) {
      // SIGKILL cannot be caught or ignored, so a blocking wait follows to reap the child.
      // `finished` stays false, so exit_code keeps its default.
      kill(pid, SIGKILL);
      wait4(pid, &status, 0, &usage);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A child ended by a signal has no exit status, so it too leaves the default in place.
  if (finished && WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  run.peak_rss_kb = usage.ru_maxrss;
  std::stringstream buf;
  buf << std::ifstream(log).rdbuf();
  run.output = buf.str();
  return run;
}

ProgramRun RunProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::filesystem::path& log, std::chrono::seconds limit,
                      const std::vector<std::string>& extra_env) {
  std::vector<std::string> argv = {program.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  pid_t pid = StartProgram(argv, log, extra_env);
  // A failed start comes back as a run with the default exit code and a message in place of the
  // log.
  if (pid <= 0) {
    ProgramRun run;
    run.output = "cannot start " + program.string();
    return run;
  }
  return FinishProgram(pid, log, limit);
}

RunningProgram::RunningProgram(const std::filesystem::path& program,
                               const std::vector<std::string>& args, std::filesystem::path log,
                               const std::vector<std::string>& extra_env)
    : log_(std::move(log)) {
  std::vector<std::string> argv = {program.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  pid_ = StartProgram(argv, log_, extra_env);
}

RunningProgram::~RunningProgram() {
  Stop();
}

bool RunningProgram::WaitForOutput(std::string_view text, std::chrono::milliseconds limit) const {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (output().find(text) != std::string::npos) return true;
    // Ended? Asked without reaping it, so that Stop still gets its status.
    siginfo_t info{};
    // waitid also returns 0 when the child has not ended, so the zeroed si_pid is what tells the
    // two cases apart.
    if (pid_ <= 0 ||
        (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid_)) {
      // The log is read once more because the child may have written the text after the first look
      // and then ended.
      return output().find(text) != std::string::npos;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string RunningProgram::output() const {
  std::stringstream buf;
  buf << std::ifstream(log_).rdbuf();
  return buf.str();
}

int RunningProgram::Stop(std::chrono::seconds limit) {
  // A second call returns the stored code and sends no signal, so the destructor does nothing
  // after an explicit Stop.
  if (pid_ <= 0) return exit_code_;
  // SIGTERM gives the child until `limit` to end by itself; after that FinishProgram kills it.
  kill(pid_, SIGTERM);
  exit_code_ = FinishProgram(pid_, log_, limit).exit_code;
  pid_ = -1;
  return exit_code_;
}

}  // namespace pd::testing
