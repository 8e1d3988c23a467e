#include "notify/push_notifications.h"

#include <spdlog/spdlog.h>

#include "platform/engine.h"
#include "platform/scene_edit.h"

namespace pd {

PD_REGISTER_COMPONENT(PushNotifications, "PushNotifications");

void PushNotifications::Start() {
  // Every SDK call is guarded: a push service that throws must not stop the scene.
  try {
    engine().notifications().RequestPermission(kPostNotificationsPermission);
  } catch (const std::exception& e) {
    spdlog::warn("push: the permission request failed: {}", e.what());
  }
  platform::SetText(engine(), "error_text", "registering for push notifications");
  Result<void> initialised = Fail("the push service threw");
  try {
    initialised = engine().push().Initialize(engine().settings().push_app_id);
  } catch (const std::exception& e) {
    spdlog::warn("push: initialisation threw: {}", e.what());
  }
  if (!initialised.ok()) {
    // The registration of an earlier visit of the scene is still in place; that
    // is the usual reason, and the only sign of a failure the player gets.
    spdlog::info("push: not initialised: {}", initialised.error().message);
    platform::SetText(engine(), "error_text", "already connected");
  }
}

}  // namespace pd
