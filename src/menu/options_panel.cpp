#include "menu/options_panel.h"

#include <spdlog/spdlog.h>

#include "audio/sounds.h"
#include "menu/main_menu.h"
#include "net/game_link.h"
#include "notify/reminders.h"
#include "platform/engine.h"
#include "platform/scene_edit.h"
#include "platform/toast.h"
#include "session/library.h"

namespace pd::menu {

using audio::FindSounds;
using audio::kEffectsChannel;
using audio::kMusicChannel;
using audio::Sounds;

using notify::kNotificationsKey;
using notify::Reminders;

using session::Library;

namespace {

constexpr std::string_view kConfirmPanel = "Canvas_ConfirmDeleteAccount";
constexpr std::string_view kPasswordField = "delete_input_field";

struct RequestInfo {
  std::string_view path;
  std::string_view retry_name;
};

// The slider of `channel`: 0 while its source is muted, otherwise the volume
// kept in Library (which a muted source would not show).
void FillSlider(platform::Engine& engine, std::string_view slider, size_t channel, float stored) {
  platform::Element* e = engine.Find(slider);
  if (!e || !e->slider) {
    spdlog::warn("options: no slider '{}'", slider);
    return;
  }
  float value = stored;
  if (Sounds* sounds = FindSounds(engine)) {
    if (platform::AudioSourceFacet* source = sounds->Source(channel); source && source->volume == 0)
      value = 0;
  }
  e->slider->value = value;
}

}  // namespace

void OptionsPanel::Fill() {
  platform::Engine& engine = menu_.engine();
  if (Library* library = menu_.library) {
    FillSlider(engine, "Slider_Handle_Music", kMusicChannel, library->volume_music);
    FillSlider(engine, "Slider_Handle_SFX", kEffectsChannel, library->volume_sound);
  } else {
    spdlog::warn("options: no Library; the sliders keep their places");
  }
  platform::Preferences& prefs = engine.prefs();
  if (!prefs.HasKey(kNotificationsKey)) {
    // The first opening on this device: notifications start switched on.
    prefs.SetString(kNotificationsKey, "1");
    ShowSwitch(true);
    (void)prefs.Save();  // a failure is logged; the values stay in memory
  } else {
    ShowSwitch(prefs.GetString(kNotificationsKey) == "1");
  }
}

void OptionsPanel::ShowSwitch(bool on) {
  // Scene fields: the inactive state of the switch cannot be found by name.
  for (auto [field, active] :
       {std::pair{"Switch_Notifications_On", on}, std::pair{"Switch_Notifications_Off", !on}}) {
    if (platform::Element* e = menu_.FieldRef(field)) {
      e->SetActive(active);
    } else {
      spdlog::warn("options: the scene gives no {}", field);
    }
  }
}

void OptionsPanel::TurnOnNotifications() {
  SwitchNotifications(true);
}

void OptionsPanel::TurnOffNotifications() {
  SwitchNotifications(false);
}

void OptionsPanel::SwitchNotifications(bool on) {
  platform::Preferences& prefs = menu_.engine().prefs();
  prefs.SetString(kNotificationsKey, on ? "1" : "0");
  (void)prefs.Save();  // a failure is logged; the values stay in memory
  ShowSwitch(on);
  // The switch really switches: on schedules the reminders from now, off
  // leaves none.
  Reminders reminders(menu_.engine());
  if (on) {
    reminders.Schedule();
  } else {
    reminders.Cancel();
  }
}

void OptionsPanel::OpenLink(OptionsLink link) {
  const platform::Settings& s = menu_.engine().settings();
  const std::string* url = nullptr;
  switch (link) {
    case OptionsLink::kFacebookGroup:
      url = &s.facebook_group_url;
      break;
    case OptionsLink::kTelegram:
      url = &s.telegram_url;
      break;
    case OptionsLink::kDiscord:
      url = &s.discord_url;
      break;
    case OptionsLink::kFacebook:
      url = &s.facebook_url;
      break;
    case OptionsLink::kTwitter:
      url = &s.twitter_url;
      break;
    case OptionsLink::kMoreGames:
      url = &s.more_games_url;
      break;
    case OptionsLink::kPrivacy:
      url = &s.privacy_url;
      break;
    case OptionsLink::kTerms:
      url = &s.terms_url;
      break;
  }
  // The opener refuses anything but http and https, and runs no shell. A link
  // that opens shows the browser; one that does not says so.
  if (url && !menu_.engine().links().Open(*url))
    platform::ShowToast(menu_.engine(), kNoBrowserText);
}

void OptionsPanel::ShowConfirmation() {
  platform::ShowCanvas(menu_.engine(), kConfirmPanel, true);
}

void OptionsPanel::CancelConfirmation() {
  platform::ShowCanvas(menu_.engine(), kConfirmPanel, false);
}

void OptionsPanel::Confirm() {
  platform::Engine& engine = menu_.engine();
  platform::ShowCanvas(engine, kConfirmPanel, false);
  std::string password;
  // A disabled canvas hides the field but leaves it findable.
  if (platform::Element* field = engine.Find(kPasswordField); field && field->input) {
    password = std::move(field->input->text);
    field->input->text.clear();
  } else {
    spdlog::warn("options: no password field '{}'; the check goes out with an empty password",
                 kPasswordField);
  }
  Library* library = menu_.library;
  if (library) library->loading = true;
  // Without the game-server link the deletion could not be carried after the
  // check (the player would only be logged out), so the web service deletes.
  if (library && library->failed_to_connect_to_server) {
    menu_.StartTask(menu_.deleteAccountDirect(std::move(password)));
  } else {
    menu_.StartTask(menu_.deleteAccountCheckPassword(std::move(password)));
  }
}

void OptionsPanel::CloseFinalPanel() {
  platform::Engine& engine = menu_.engine();
  if (menu_.library) menu_.library->account_delete = false;
  platform::ShowCanvas(engine, "Canvas_AccountDeleted", false);
  engine.LoadScene("Titlescreen");
}

platform::Task OptionsPanel::CheckPassword(std::string password) {
  return Exchange(Request::kPasswordCheck, std::move(password));
}

platform::Task OptionsPanel::DeleteDirect(std::string password) {
  return Exchange(Request::kDirectDelete, std::move(password));
}

platform::Task OptionsPanel::Exchange(Request request, std::string password) {
  const RequestInfo info = request == Request::kPasswordCheck
                               ? RequestInfo{"/passwordcheck.php", "deleteAccountCheckPassword"}
                               : RequestInfo{"/rodorEZ_delete.php", "deleteAccountDirect"};
  platform::Engine& engine = menu_.engine();
  if (!menu_.library) {
    spdlog::error("options: no Library; the account deletion cannot be sent");
    co_return;
  }
  // The session field goes under the name the service reads for these two
  // endpoints; no extra "session" field is needed.
  wire::Form form{{"email", menu_.library->String("email").value_or("")},
                  {"sessiontime", menu_.library->session},
                  {"password", password}};
  platform::WebResult reply = co_await engine.web().Post(
      engine.settings().web_base_url + std::string(info.path), std::move(form));
  // An empty body is a reply like any other here: only a missing reply retries.
  if (reply.connection_error) {
    menu_.RetryAfterFailure2(std::string(info.retry_name), password);
    co_return;
  }
  if (reply.body == "sessionerror") {
    engine.LoadScene("Titlescreen");
    co_return;
  }
  if (reply.body == "success") {
    if (request == Request::kDirectDelete) {
      if (menu_.library) menu_.library->account_delete = true;
    } else if (const net::GameLink& link = net::CurrentGameLink(); link.delete_account) {
      link.delete_account();
    } else {
      spdlog::error("options: no game-server link to carry the deletion");
    }
    co_return;
  }
  spdlog::info("options: {} refused the deletion", info.path);
  platform::SetText(engine, "account_deletion_text", kDeleteFailedText);
  platform::ShowCanvas(engine, "Canvas_AccountDeleted", true);
}

}  // namespace pd::menu
