// MainMenu's bindings for the options panel and the retries of its two deletion
// tasks. The behaviour is OptionsPanel's (options_panel.cpp).
#include "menu/main_menu.h"

#include "platform/engine.h"
#include "platform/scene_edit.h"
#include "session/library.h"

namespace pd::menu {

void MainMenu::RegisterOptionsOperations() {
  Bind("turn_on_notifications", [this] { turn_on_notifications(); });
  Bind("turn_off_notifications", [this] { turn_off_notifications(); });
  Bind("facebook_group", [this] { facebook_group(); });
  Bind("telegram", [this] { telegram(); });
  Bind("discord", [this] { discord(); });
  Bind("facebook", [this] { facebook(); });
  Bind("twitter", [this] { twitter(); });
  Bind("more_games", [this] { more_games(); });
  Bind("privacy", [this] { privacy(); });
  Bind("terms", [this] { terms(); });
  Bind("delete_account", [this] { delete_account(); });
  Bind("options_cancel_delete_account", [this] { options_cancel_delete_account(); });
  Bind("options_confirm_delete_account", [this] { options_confirm_delete_account(); });
  Bind("closeAccountDeleted", [this] { closeAccountDeleted(); });
  Bind("showBlockedPlayers", [this] { showBlockedPlayers(); });
  Bind("closeBlockedPlayers", [this] { closeBlockedPlayers(); });
  Bind("unblockUser", [this] { unblockUser(); });
  Bind("signOut", [this] { signOut(); });
  retries_.Add2("deleteAccountCheckPassword", [this](std::string password) {
    return deleteAccountCheckPassword(std::move(password));
  });
  retries_.Add2("deleteAccountDirect",
                [this](std::string password) { return deleteAccountDirect(std::move(password)); });
}

void MainMenu::closeBlockedPlayers() {
  platform::ShowCanvas(engine(), "Canvas_Blocked", false);
}

void MainMenu::signOut() {
  // The game link stays open, as after any return to the title screen; the next
  // sign-in binds it to whoever signs in. The session goes now: nothing sent
  // before then can be taken for this player's.
  if (library) {
    library->session.clear();
    library->strings.erase("email");
  }
  engine().LoadScene("Titlescreen");
}

}  // namespace pd::menu
