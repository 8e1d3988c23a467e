/*
 * Stores the block list as one preference text and draws it as rows on the Options' canvas.
 * Nothing is cached here: each change loads the stored text, edits the resulting vector and writes
 * the whole list back, and drawing reads it again. An Unblock button only passes its row's message
 * id on; the stored entry goes when the chat feed calls RemoveBlockedPlayer.
 */
#include "chat/blocked_players.h"

#include <spdlog/spdlog.h>

#include <algorithm>

#include "platform/engine.h"
#include "platform/scene_edit.h"
#include "session/library.h"

namespace pd::chat {

using session::FindLibrary;

PD_REGISTER_COMPONENT(UnblockButton, "UnblockButton");

namespace {
constexpr std::string_view kRowPrefab = "Prefabs/BlockedPlayer";
constexpr size_t kRowTexts = 2;  // the name, the message id
// Names and ids never hold a tab or a line break on their own: the store's
// separators are replaced rather than let a name break the list.
std::string Clean(std::string_view text) {
  std::string out(text);
  std::replace_if(
      out.begin(), out.end(), [](char c) { return c == '\t' || c == '\n'; }, ' ');
  return out;
}
void Save(platform::Preferences& prefs, const std::vector<BlockedPlayer>& players) {
  std::string text;
  // The id comes first because loading cuts a line at its first tab: id 42 and name Al are stored
  // as 42, a tab, Al and a line break.
  for (const BlockedPlayer& p : players) text += Clean(p.message_id) + "\t" + Clean(p.name) + "\n";
  prefs.SetString(std::string(kBlockedPlayersKey), text);
  (void)prefs.Save();  // a failure is logged; the list stays in memory
}
}  // namespace

std::vector<BlockedPlayer> LoadBlockedPlayers(const platform::Preferences& prefs) {
  std::vector<BlockedPlayer> players;
  const std::string text = prefs.GetString(std::string(kBlockedPlayersKey));
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    // A last line without a line break still counts; `at` then becomes size + 1, which ends the
    // loop.
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + at, end - at);
    at = end + 1;
    if (line.empty()) continue;
    size_t tab = line.find('\t');
    // An id is one or more digits, so a line that starts with a tab, or has 4x before it, is
    // skipped. The name may be empty.
    if (tab == std::string_view::npos || tab == 0 ||
        line.substr(0, tab).find_first_not_of("0123456789") != std::string_view::npos) {
      spdlog::warn("chat: a line of the blocked players does not read; skipped");
      continue;
    }
    players.push_back({std::string(line.substr(0, tab)), std::string(line.substr(tab + 1))});
  }
  return players;
}

void AddBlockedPlayer(platform::Preferences& prefs, const BlockedPlayer& player) {
  std::vector<BlockedPlayer> players = LoadBlockedPlayers(prefs);
  // Dropping the old entry first moves a player who is blocked again to the end, with the newer
  // message id.
  std::erase_if(players, [&](const BlockedPlayer& p) { return p.name == player.name; });
  players.push_back(player);
  Save(prefs, players);
}

void RemoveBlockedPlayer(platform::Preferences& prefs, std::string_view message_id) {
  std::vector<BlockedPlayer> players = LoadBlockedPlayers(prefs);
  std::erase_if(players, [&](const BlockedPlayer& p) { return p.message_id == message_id; });
  Save(prefs, players);
}

void ShowBlockedPlayers(platform::Engine& engine) {
  platform::Element* content = engine.Find("Content_Blocked");
  if (!content) {
    spdlog::warn("chat: the scene shows no Content_Blocked");
    return;
  }
  // The chat feed calls this again while the canvas is open, so the old rows must go first.
  platform::ClearList(engine, *content);
  const std::vector<BlockedPlayer> players = LoadBlockedPlayers(engine.prefs());
  for (const BlockedPlayer& p : players) {
    platform::Element* row = platform::AddRow(engine, *content, kRowPrefab);
    if (!row) break;  // logged; the other rows would fail alike
    std::vector<platform::TextFacet*> texts = platform::RowTexts(*row, kRowTexts);
    if (texts.empty()) continue;  // logged
    texts[0]->text = p.name;
    texts[1]->text = p.message_id;
  }
  platform::SetText(engine, "Blocked_Empty", players.empty() ? kNobodyBlockedText : "",
                    platform::Quiet::kYes);
  platform::ShowCanvas(engine, "Canvas_Blocked", true);
}

UnblockButton::UnblockButton() {
  Bind("unblock", [this] { unblock(); });
}

void UnblockButton::unblock() {
  platform::Element* row = element().parent();
  std::vector<platform::TextFacet*> texts =
      row ? platform::RowTexts(*row, kRowTexts) : std::vector<platform::TextFacet*>{};
  session::Library* library = FindLibrary(engine());
  if (texts.empty() || !library) {
    spdlog::warn("chat: an Unblock button outside a blocked player's row; nothing sent");
    return;
  }
  // Must be set before the binding runs, since the unblock command is built from this field.
  library->current_chat_message = texts[1]->text;
  engine().InvokeBinding({"Main Camera", "MainMenu", "unblockUser"}, &element());
}

}  // namespace pd::chat
