#include "notify/notifications.h"

#include <spdlog/spdlog.h>

#include "notify/reminders.h"
#include "platform/engine.h"

namespace pd::notify {

PD_REGISTER_COMPONENT(Notifications, "Notifications");

void Notifications::Start() {
  Reminders reminders(engine());
  if (!NotificationsSwitchedOn(engine().prefs())) {
    // Off since an earlier run: what that run left behind goes too.
    spdlog::info("reminders: notifications are switched off; none scheduled");
    reminders.Cancel();
    return;
  }
  reminders.Schedule();
}

}  // namespace pd::notify
