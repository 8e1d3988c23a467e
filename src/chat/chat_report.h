// The report button of each chat message (on "Button_ChatReport" in
// "Prefabs/ChatMessage"): opens the moderation box for the message that holds it.
#pragma once

#include <string_view>

#include "platform/component.h"

namespace pd::chat {

class ChatReport : public platform::Component {
 public:
  static constexpr std::string_view kTypeName = "ChatReport";
  std::string_view type_name() const override { return kTypeName; }

  ChatReport();

  // Takes the message id (text 3 among the texts under this button's parent)
  // into Library.current_chat_message and shows "Canvas_Chat_Report"; the
  // moderator's part "Canvas_Chat_Admin" is shown only when Player.admin is 1,
  // "Button_BlockUser" only on another player's message.
  void report();
};

// The "not sent — tap to retry" line of a message that could not go out (the
// game-server link was down): a tap sends it again through the main menu's
// "resendChat", and the row goes.
class ChatRetry : public platform::Component {
 public:
  static constexpr std::string_view kTypeName = "ChatRetry";
  std::string_view type_name() const override { return kTypeName; }
  ChatRetry();
  void retry();
};

}  // namespace pd::chat
