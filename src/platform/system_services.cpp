// The desktop's link opener (xdg-open) and network reachability (the
// interfaces that are up); the browser's are in system_services_web.cpp.
#include <ifaddrs.h>
#include <net/if.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "platform/platform_services.h"

extern char** environ;

namespace pd::platform {

namespace {

// Opens links with xdg-open, started directly (argument vector, no shell), so
// that nothing in a link is ever interpreted as a command, and with no
// descriptor of the app's but the standard three.
class SystemLinkOpener final : public LinkOpener {
 public:
  ~SystemLinkOpener() override { Reap(); }

  bool Open(const std::string& url) override {
    Reap();
    if (!IsOpenableLink(url)) {
      spdlog::warn("link refused (only http and https links are opened)");
      return false;
    }
    std::string program = "xdg-open";
    std::string arg = url;
    char* argv[] = {program.data(), arg.data(), nullptr};
    pid_t pid = 0;
    // The launcher (and the browser it may start) gets the standard descriptors
    // only: none of the app's sockets, files or pipes, whatever their flags.
    posix_spawn_file_actions_t actions;
    int rc = ::posix_spawn_file_actions_init(&actions);
    if (rc == 0) {
      rc = ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
      if (rc == 0) rc = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
      ::posix_spawn_file_actions_destroy(&actions);
    }
    if (rc != 0) {
      spdlog::warn("link not opened: cannot start xdg-open: {}", std::strerror(rc));
      return false;
    }
    children_.push_back(pid);
    return true;
  }

 private:
  // Collects openers that have finished, without waiting for the others.
  void Reap() {
    std::erase_if(children_, [](pid_t pid) {
      int status = 0;
      pid_t r = ::waitpid(pid, &status, WNOHANG);
      return r == pid || r < 0;
    });
  }
  std::vector<pid_t> children_;
};

class SystemReachability final : public NetworkReachability {
 public:
  explicit SystemReachability(bool loopback_counts) : loopback_counts_(loopback_counts) {}
  Reachability Current() override {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
      spdlog::warn("network reachability unknown: getifaddrs failed: {}", std::strerror(errno));
      return Reachability::kNotReachable;
    }
    bool up = false;
    for (ifaddrs* i = list; i && !up; i = i->ifa_next) {
      if (!i->ifa_addr) continue;
      int family = i->ifa_addr->sa_family;
      if (family != AF_INET && family != AF_INET6) continue;
      unsigned flags = i->ifa_flags;
      up = (flags & IFF_UP) && (flags & IFF_RUNNING) &&
           (loopback_counts_ || !(flags & IFF_LOOPBACK));
    }
    ::freeifaddrs(list);
    // A desktop has no carrier data link to tell apart: any working interface
    // counts as the local area network.
    return up ? Reachability::kViaLocalArea : Reachability::kNotReachable;
  }

 private:
  bool loopback_counts_;
};

}  // namespace

std::unique_ptr<LinkOpener> MakeSystemLinkOpener() {
  return std::make_unique<SystemLinkOpener>();
}
std::unique_ptr<NetworkReachability> MakeSystemReachability(bool loopback_counts) {
  return std::make_unique<SystemReachability>(loopback_counts);
}

}  // namespace pd::platform
