// The options panel of the main menu: the volume sliders set from the two
// volumes when it opens, the notifications switch (which also schedules or
// cancels the local reminders), the eight outside links, and account deletion
// after a password check. MainMenu owns it and forwards its operations here
// (showOptions, turn_on_notifications, delete_account, ...).
//
// Deletion: the password typed in "delete_input_field" is checked by the web
// service ("/passwordcheck.php"), then the deletion goes over the game-server
// link (NetworkingManager.DeleteAccount), whose confirmation raises
// Library.account_delete. When the link could not be opened at start-up, the web
// service deletes on its own instead ("/rodorEZ_delete.php"). The password is
// never logged and never shown.
#pragma once

#include <string>
#include <string_view>

#include "platform/task.h"

namespace pd::menu {

class MainMenu;

// The outside links of the panel, each a build setting.
enum class OptionsLink {
  kFacebookGroup,
  kTelegram,
  kDiscord,
  kFacebook,
  kTwitter,
  kMoreGames,
  kPrivacy,
  kTerms
};

// Said when an outside link could not be handed to a browser.
inline constexpr std::string_view kNoBrowserText = "No browser to open the link";

// Shown on the final panel when the service refuses a deletion.
inline constexpr std::string_view kDeleteFailedText =
    "Account delete failed, incorrect password, this session has been terminated";

class OptionsPanel {
 public:
  // `menu` owns the panel; its scene fields hold the two switch states.
  explicit OptionsPanel(MainMenu& menu) : menu_(menu) {}

  // What showOptions does before it shows "Canvas_Options": each slider at 0
  // when its channel's source is muted, otherwise at the stored volume; then the
  // switch from the preference "notifications", stored as "1" when absent.
  void Fill();

  // Store "1" / "0" under "notifications", save, show the switch's state, and
  // schedule the reminders again / cancel them.
  void TurnOnNotifications();
  void TurnOffNotifications();

  // Opens the link's setting in the browser; nothing else changes.
  void OpenLink(OptionsLink link);

  // The confirmation panel "Canvas_ConfirmDeleteAccount": shown, and closed
  // without sending anything.
  void ShowConfirmation();
  void CancelConfirmation();
  // Closes the confirmation and starts the check of the typed password (or,
  // after a failed game-server connection, the direct deletion). The field is
  // emptied, so the password does not wait on screen for the next opening.
  void Confirm();

  // The tasks deleteAccountCheckPassword and deleteAccountDirect (restarted by
  // name with the same password on a connection error).
  // The final panel's button: back to the title screen. The deletion's flag is
  // taken down, since it lives in the shared state, which outlives the scene:
  // the next sign-in must not open on the final panel.
  void CloseFinalPanel();
  platform::Task CheckPassword(std::string password);
  platform::Task DeleteDirect(std::string password);

 private:
  enum class Request { kPasswordCheck, kDirectDelete };
  platform::Task Exchange(Request request, std::string password);
  void ShowSwitch(bool on);
  void SwitchNotifications(bool on);

  MainMenu& menu_;
};

}  // namespace pd::menu
