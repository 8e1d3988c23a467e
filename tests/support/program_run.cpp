#include "support/program_run.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace pd::testing {

namespace {

// Starts `program` with its output in `log`; 0 when it could not start.
pid_t Spawn(const std::filesystem::path& program, const std::vector<std::string>& args,
            const std::filesystem::path& log, const std::vector<std::string>& extra_env) {
  std::vector<std::string> text = {program.string()};
  text.insert(text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = extra_env;
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  for (char** e = environ; *e; ++e) envp.push_back(*e);
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : 0;
}

// Waits for `pid` until `limit`, then kills it; the exit code, or -1.
int WaitFor(pid_t pid, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  bool finished = false;
  while (true) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      finished = true;
      break;
    }
    if (r < 0 && errno != EINTR) break;  // lost track of the child: not a success
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return finished && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadLog(const std::filesystem::path& log) {
  std::stringstream buf;
  buf << std::ifstream(log).rdbuf();
  return buf.str();
}

}  // namespace

ProgramRun RunProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::filesystem::path& log, std::chrono::seconds limit,
                      const std::vector<std::string>& extra_env) {
  ProgramRun run;
  pid_t pid = Spawn(program, args, log, extra_env);
  if (pid == 0) {
    run.output = "cannot start " + program.string();
    return run;
  }
  run.exit_code = WaitFor(pid, limit);
  run.output = ReadLog(log);
  return run;
}

RunningProgram::RunningProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                               std::filesystem::path log, const std::vector<std::string>& extra_env)
    : log_(std::move(log)), pid_(Spawn(program, args, log_, extra_env)) {}

RunningProgram::~RunningProgram() { Stop(); }

bool RunningProgram::WaitForOutput(std::string_view text, std::chrono::milliseconds limit) const {
  auto deadline = std::chrono::steady_clock::now() + limit;
  do {
    if (output().find(text) != std::string::npos) return true;
    if (pid_ <= 0 || waitpid(pid_, nullptr, WNOHANG) == pid_) return false;  // ended without it
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < deadline);
  return output().find(text) != std::string::npos;
}

std::string RunningProgram::output() const { return ReadLog(log_); }

int RunningProgram::Stop(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return exit_code_;
  kill(pid_, SIGTERM);
  exit_code_ = WaitFor(pid_, limit);
  pid_ = 0;
  return exit_code_;
}

}  // namespace pd::testing
