// What the operator can switch while the back end runs: the expected app version,
// maintenance, the country rules, the "not live yet" switch and the bounds.
// Shared by the web service and the game server; read as one consistent copy.
#pragma once

#include <functional>
#include <mutex>
#include <string>

namespace pd::devserver::service {

struct ServiceSettings {
  std::string app_version = "1.0.0";  // the version a client must send
  bool force_wrong_version = false;   // answer "wrong" whatever the client sends
  bool maintenance = false;
  bool not_live = false;                // sign-in answers "Coming Soon"
  std::string allowed_country = "GB";   // players from elsewhere are refused
  std::string detected_country = "GB";  // what this loopback service "detects"
  int max_audio = 20;                   // advert tickets per period
  int max_video = 10;
  int boost_audiomob = 1;  // the per-country value of the sign-in reply
  int prize_money = 100;
  int idle_timeout_s = 900;       // game server: idle players are logged out
  int bind_timeout_s = 30;        // game server: a connection bound to no player by then is closed
  int chat_burst = 5;             // chat messages a player may send at once
  double chat_per_second = 0.5;   // and then per second
  int connection_chat_burst = 5;  // the same bound for each game connection,
  double connection_chat_per_second = 0.5;  // whoever it is bound to
  int chat_max_bytes = 500;
  int chat_feed_size = 50;
  int leaderboard_size = 100;
  int results_size = 30;
  int max_connections = 10000;  // game connections in all
  int max_frame_bytes = 64 * 1024;
};

class SettingsStore {
 public:
  explicit SettingsStore(ServiceSettings initial = {}) : settings_(std::move(initial)) {}
  ServiceSettings Get() const {
    std::lock_guard lock(mutex_);
    return settings_;
  }
  void Update(const std::function<void(ServiceSettings&)>& change) {
    std::lock_guard lock(mutex_);
    change(settings_);
  }

 private:
  mutable std::mutex mutex_;
  ServiceSettings settings_;
};

}  // namespace pd::devserver::service
