// What the client needs of the phone's notification services: the local
// notification scheduler with its channels and the permission to post, and the
// push-notification SDK. The reminders and the push registration (src/notify/)
// rely on these operations only; how a platform keeps and shows notifications
// is its own affair.
#pragma once

#include <string>

#include "base/result.h"
#include "platform/clock.h"

namespace pd::platform {

enum class NotificationImportance { kNone, kMin, kLow, kDefault, kHigh };

// A channel groups notifications for the player's settings. Registering a
// channel again with the same id updates it.
struct NotificationChannel {
  std::string id;
  std::string name;
  std::string description;
  NotificationImportance importance = NotificationImportance::kDefault;
};

// One notification, posted once at `fire_time`: a wall-clock time of the device,
// on the scale of Clock::local_now() (UTC plus the zone offset).
struct LocalNotification {
  std::string title;
  std::string text;
  std::string small_icon;  // names of images packaged with the app
  std::string large_icon;
  UtcTime fire_time{};
};

// kUnknown: no such notification (never scheduled, or cancelled).
enum class NotificationStatus { kUnknown, kScheduled, kDelivered };

class LocalNotificationScheduler {
 public:
  virtual ~LocalNotificationScheduler() = default;
  // Asks for the permission to post notifications (on Android
  // "android.permission.POST_NOTIFICATIONS"). The platform shows its own prompt;
  // the call does not wait for the answer.
  virtual void RequestPermission(const std::string& permission) = 0;
  // Cancels every notification of the app, scheduled or delivered.
  virtual void CancelAll() = 0;
  virtual void RegisterChannel(const NotificationChannel& channel) = 0;
  // Schedules `notification` on the channel `channel_id` and returns its id (a
  // positive number). A channel that was never registered gets nothing
  // scheduled: the call logs it and returns 0, whose status is kUnknown.
  virtual int Schedule(const LocalNotification& notification, const std::string& channel_id) = 0;
  virtual NotificationStatus Status(int id) = 0;
  // Waits until what the scheduler keeps of its own is stored (the desktop's
  // writes them from a thread of their own); fails, with the reason, when that
  // failed (logged). A platform scheduler keeps nothing of the app's.
  virtual Result<void> Flush() { return Ok(); }
};

// The push-notification SDK.
class PushService {
 public:
  virtual ~PushService() = default;
  // Registers the app with the push service under `app_id` (a GUID text). Fails
  // with the service's reason, for example when it is already initialised.
  virtual Result<void> Initialize(const std::string& app_id) = 0;
};

}  // namespace pd::platform
