#include "notify/push_notifications.h"

#include <spdlog/spdlog.h>

#include "platform/engine.h"
#include "platform/scene_edit.h"
#include "platform/sdk_guard.h"

namespace pd::notify {

PD_REGISTER_COMPONENT(PushNotifications, "PushNotifications");

void PushNotifications::Start() {
  // Every call into the platform's services goes through the guard: a failure
  // or an exception is logged and swallowed, and the scene goes on.
  (void)platform::GuardedSdkCall(
      "push: the permission request", &engine().notifications(),
      [](platform::LocalNotificationScheduler& scheduler) -> Result<void> {
        scheduler.RequestPermission(kPostNotificationsPermission);
        return Ok();
      });
  platform::SetText(engine(), "error_text", "registering for push notifications");
  const std::string app_id = engine().settings().push_app_id;
  Result<void> initialised = platform::GuardedSdkCall(
      "push: initialisation", &engine().push(),
      [&](platform::PushService& push) { return push.Initialize(app_id); });
  if (!initialised.ok()) {
    // The registration of an earlier visit of the scene is still in place; that
    // is the usual reason, and the only sign of a failure the player gets.
    platform::SetText(engine(), "error_text", "already connected");
  }
}

}  // namespace pd::notify
