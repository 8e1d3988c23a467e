// MainMenu's chat operations: the feed in "Chat_Content", sending, removal.
#include "menu/main_menu.h"

namespace pd {

// Lands with the chat issue: rebuild the feed from Library.chat_messages.
void MainMenu::ChatArrive() {}

// Lands with the chat issue: put Library.chat_message at the top of the feed.
void MainMenu::ChatMessageArrive() {}

// Lands with the chat issue: destroy the element "chat" + chat_id, if shown.
void MainMenu::deleteMessage(int /*chat_id*/) {}

// Lands with the chat issue: send the text of the field "ChatSend".
void MainMenu::ChatSend() {}

}  // namespace pd
