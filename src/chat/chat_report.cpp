#include "chat/chat_report.h"

#include <spdlog/spdlog.h>

#include "chat/chat_feed.h"
#include "platform/engine.h"
#include "platform/scene_edit.h"
#include "session/data.h"
#include "session/library.h"

namespace pd::chat {

using session::Data;
using session::FindLibrary;
using session::Library;

PD_REGISTER_COMPONENT(ChatReport, "ChatReport");
PD_REGISTER_COMPONENT(ChatRetry, "ChatRetry");

ChatRetry::ChatRetry() {
  Bind("retry", [this] { retry(); });
}

void ChatRetry::retry() {
  platform::Element* row = element().parent();
  std::vector<platform::TextFacet*> texts =
      row ? platform::RowTexts(*row, 1) : std::vector<platform::TextFacet*>{};
  if (texts.empty()) {
    spdlog::warn("ChatRetry: the retry line sits in no unsent message");
    return;
  }
  const std::string text = texts[0]->text;
  engine().Destroy(row);
  engine().InvokeBinding({"Main Camera", "MainMenu", "resendChat", text}, &element());
}

ChatReport::ChatReport() {
  Bind("report", [this] { report(); });
}

void ChatReport::report() {
  platform::Element* message = element().parent();
  if (!message) {
    spdlog::warn("ChatReport: the report button sits in no message");
    return;
  }
  std::vector<platform::TextFacet*> texts = platform::RowTexts(*message, kChatIdText + 1);
  if (texts.empty()) return;  // logged
  Library* library = FindLibrary(engine());
  if (!library) {
    spdlog::error("ChatReport: no shared state to keep the message id in");
    return;
  }
  library->current_chat_message = texts[kChatIdText]->text;
  // Nobody blocks themselves: the player's own message offers no "Block author"
  // (the messages carry names only, and names are unique).
  const std::string& author = texts[kChatNameText]->text;
  const bool own = !author.empty() && author == Data::Instance().player.DisplayName;
  if (platform::Element* block = engine().FindIncludingInactive("Button_BlockUser"))
    block->SetActive(!own);
  platform::ShowCanvas(engine(), "Canvas_Chat_Report", true);
  platform::ShowCanvas(engine(), "Canvas_Chat_Admin", Data::Instance().player.admin == 1);
}

}  // namespace pd::chat
