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

// The back end's program, built beside this one (set by the build).
#ifndef PRIZEDRAW_DEVSERVER_PROGRAM
#define PRIZEDRAW_DEVSERVER_PROGRAM "prizedraw-devserver"
#endif

namespace pd::bench {

struct Options {
  int players = 200;
  std::vector<int> rates = {1000};
  double seconds = 10;
  double drain_seconds = 5;
  std::string address = "127.0.0.90";
  std::string server = PRIZEDRAW_DEVSERVER_PROGRAM;
  int client_threads = 4;
  int server_threads = 0;
  int rounds = 1;
  bool ceiling = false;
  bool postgres_redis = false;
  int processes = 1;
  bool table = false;
  bool cheap_password_hash = false;
  bool keep_data = false;
};

// The options of argv, or nullopt (the usage printed) when one is bad; --help
// prints the usage and exits.
std::optional<Options> Parse(int argc, char** argv);

// The server as a child process, stopped (SIGTERM, then SIGKILL) with this object.
class Child {
 public:
  bool Spawn(const std::string& program, const std::vector<std::string>& args,
             const std::filesystem::path& log);
  bool Alive();
  // The child's user and system CPU so far, in seconds.
  double CpuSeconds() const;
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
