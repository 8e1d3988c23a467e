// What the screens need of the game-server link, as plain hooks: the main menu's
// start-up opens the link and asks for the player's data over it; the chat, the
// lists and the options panel send their requests. Production forwards each to
// the link component (NetworkingManager on the surviving "Library"); tests that
// run no game server put in a scripted one, so that the screens' tests need no
// sockets. Main thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/result.h"

namespace pd::net {

struct GameLink {
  // The link reports the state Connected.
  std::function<bool()> is_connected;
  // Starts opening the link without blocking; `done` gets the outcome on the main
  // thread, later or at once (a failure also while an attempt is in progress).
  std::function<void(std::function<void(Result<void>)> done)> connect;
  std::function<void(const std::string& email)> get_initial_data;  // SET_NAME
  // The chat and list requests; a scripted link may leave them empty (nothing sent).
  std::function<void(const std::string& text)> send_chat;  // SEND_CHAT
  std::function<void()> fetch_chat;                        // FETCH_CHAT
  std::function<void()> fetch_leaderboard;                 // LEADERBOARD
  std::function<void()> fetch_results;                     // PREVIOUS_WINNERS
  std::function<void()> delete_account;                    // DELETE_ACCOUNT
};

// The link in use: the test's when one is set, else the production link.
const GameLink& CurrentGameLink();
// Puts in a scripted link; nullopt restores the production link.
void SetGameLinkForTest(std::optional<GameLink> link);

}  // namespace pd::net
