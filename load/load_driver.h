// A chat load on a whole back end of its own: simulated players sign in over the
// web service, bind on the game server with SET_NAME and send chat for a set
// time, while every player's client checks that each message arrives exactly
// once. Used by the load test (short) and the load benchmark (the reported run).
// It drives the back end with the client's own web client and message client, so
// it lives beside both rather than inside the back end.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace pd::load {

struct LoadOptions {
  std::string address = "127.0.0.1";  // web service and game server, each on a port of its own
  uint16_t game_port = 0;             // 0: any free port
  int players = 200;
  std::chrono::milliseconds duration{5000};
  double messages_per_player_per_s = 0.5;
  std::chrono::milliseconds drain{10000};  // how long late deliveries are awaited
};

struct LoadReport {
  bool ok = false;  // the back end started and every player was bound
  std::string error;
  int players_bound = 0;
  double signin_seconds = 0;   // web sign-in of all players, posted together
  double connect_seconds = 0;  // game-server set-up and SET_NAME of all players
  double chat_seconds = 0;     // the sending phase
  uint64_t sent = 0;           // chat messages sent
  uint64_t expected = 0;       // deliveries due: every message to every player
  uint64_t delivered = 0;      // distinct deliveries seen
  uint64_t lost = 0;
  uint64_t duplicated = 0;
  double sent_per_s = 0;
  double delivered_per_s = 0;
  double p50_ms = 0, p99_ms = 0, max_ms = 0;  // send to arrival, over every delivery
};

LoadReport RunChatLoad(const LoadOptions& options);

}  // namespace pd::load
