// The set-up of prizedraw-load (prizedraw_load.cpp): its options, the back end
// as a child process, and the players' web posts and bound game connections.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/web_client.h"

namespace pd::bench {

struct Options {
  int players = 200;
  std::vector<int> rates = {1000};
  double seconds = 10;
  double drain_seconds = 5;
  std::string address = "127.0.0.90";
  std::string server;  // empty: DefaultServer()
  // With postgres_redis: what starts and stops the throwaway servers
  // (scripts/test_services.sh); empty: DefaultServicesScript().
  std::string services_script;
  int client_threads = 4;
  int server_threads = 0;
  int rounds = 1;
  bool ceiling = false;
  bool postgres_redis = false;
  int processes = 1;
  bool table = false;
  bool cheap_password_hash = false;
  bool keep_data = false;
  // A back end that runs already (a cluster behind its balancer) instead of a child.
  std::string web_url;
  std::string game_server;
  std::string ca_file;
  std::vector<int> server_pids;  // whose CPU time is the server's
};

// The back end beside this program: in the same folder once installed, in the
// build tree's devserver/ folder beside bench/.
std::string DefaultServer();
// scripts/test_services.sh as the build tree copies it beside this program;
// empty when it is not there (an installed program).
std::string DefaultServicesScript();

// The options of argv (CLI11: --opt value or --opt=value), or nullopt when they
// do not go together; --help and --version print and exit, a bad value prints
// its reason and exits 2.
std::optional<Options> Parse(int argc, char** argv);

// The server as a child process, stopped (SIGTERM, then SIGKILL) with this object.
class Child {
 public:
  bool Spawn(const std::string& program, const std::vector<std::string>& args,
             const std::filesystem::path& log);
  bool Alive();
  // The child's user and system CPU so far, in seconds.
  double CpuSeconds() const { return ProcessCpuSeconds(pid_); }
  // A process's user and system CPU so far, in seconds (0 when it is gone).
  static double ProcessCpuSeconds(pid_t pid);
  ~Child();

 private:
  pid_t pid_ = -1;
};

sockaddr_in Address(const std::string& ip, uint16_t port);
// A port free on `ip` now (the server binds it a moment later).
int FreePort(const std::string& ip);
bool Accepts(const std::string& ip, uint16_t port);
// Posts every form through libcurl, a few dozen at a time; the bodies in order.
std::vector<std::string> PostAll(pd::platform::WebTransport& web,
                                 const std::vector<pd::platform::WebRequest>& requests);
bool SendAll(int fd, const std::vector<uint8_t>& bytes);
// One player's game connection, set up and bound with blocking calls; its fd
// then goes to an event loop for receiving.
std::optional<int> ConnectAndBind(const std::string& ip, const std::string& email,
                                  const std::string& session, int index, std::string* error);

}  // namespace pd::bench
