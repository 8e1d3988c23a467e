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
  platform::ShowCanvas(engine(), "Canvas_Chat_Report", true);
  platform::ShowCanvas(engine(), "Canvas_Chat_Admin", Data::Instance().player.admin == 1);
}

}  // namespace pd::chat
