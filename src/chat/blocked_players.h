// The players this player has blocked in the chat, kept on the device (the
// preference "blocked_players", one "message id<TAB>name" per line: the back end
// names an author by one of their messages), and the Options' list of them
// with an "Unblock" button per row ("Prefabs/BlockedPlayer" under
// "Content_Blocked" in "Canvas_Blocked"). The chat feed adds a player once the
// service has answered a block, and takes one out once it has answered the
// unblock. Main thread only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/component.h"

namespace pd::platform {
class Engine;
class Preferences;
}  // namespace pd::platform

namespace pd::chat {

struct BlockedPlayer {
  std::string message_id;  // one of their messages, which names them to the service
  std::string name;
  friend bool operator==(const BlockedPlayer&, const BlockedPlayer&) = default;
};

inline constexpr std::string_view kBlockedPlayersKey = "blocked_players";
inline constexpr std::string_view kNobodyBlockedText = "You have not blocked anyone";
// The command that lifts a block, followed by the message id.
inline constexpr std::string_view kUnblockCommand = "rodorEZunblocked";

// The stored list, oldest first; a line that does not read is skipped (logged).
std::vector<BlockedPlayer> LoadBlockedPlayers(const platform::Preferences& prefs);
// Adds (once per name) or removes a player and saves the store.
void AddBlockedPlayer(platform::Preferences& prefs, const BlockedPlayer& player);
void RemoveBlockedPlayer(platform::Preferences& prefs, std::string_view message_id);

// Builds the rows of "Content_Blocked" and shows "Canvas_Blocked".
void ShowBlockedPlayers(platform::Engine& engine);

// The "Unblock" button of a row: its row's message id goes to
// Library.current_chat_message, then the main menu's "unblockUser" sends the
// command (as the report box's buttons do for a message).
class UnblockButton : public platform::Component {
 public:
  static constexpr std::string_view kTypeName = "UnblockButton";
  std::string_view type_name() const override { return kTypeName; }
  UnblockButton();
  void unblock();
};

}  // namespace pd::chat
