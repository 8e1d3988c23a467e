// MainMenu's bindings for the options panel and the retries of its two deletion
// tasks. The behaviour is OptionsPanel's (options_panel.cpp).
#include "menu/main_menu.h"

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
  retries_.Add2("deleteAccountCheckPassword", [this](std::string password) {
    return deleteAccountCheckPassword(std::move(password));
  });
  retries_.Add2("deleteAccountDirect",
                [this](std::string password) { return deleteAccountDirect(std::move(password)); });
}

}  // namespace pd::menu
