// Shows the desktop scheduler's notifications as they come due while the app
// runs: through the desktop's notification service when there is one (a
// SystemNotifier, given by the host), otherwise as an in-app toast, the element
// "NotificationToast" that survives scene changes and that the renderer draws
// above the scene for a few seconds.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/desktop_notifications.h"

namespace pd::platform {

class Element;
class Engine;

struct ShownNotification {
  std::string title;
  std::string text;
  std::string small_icon;
  std::string large_icon;
};

// The desktop's notification service (libnotify in the window build).
class SystemNotifier {
 public:
  virtual ~SystemNotifier() = default;
  // Hands `n` over to be shown; never blocks the caller. A notification that
  // could not be shown (no service running, a refusal) comes back from
  // TakeUnshown, so that the app shows it itself.
  virtual void Show(const ShownNotification& n) = 0;
  virtual std::vector<ShownNotification> TakeUnshown() = 0;
};

class NotificationDelivery {
 public:
  static constexpr double kCheckEverySeconds = 1.0;
  static constexpr double kToastSeconds = 6.0;
  static constexpr size_t kMaxQueuedToasts = 8;
  static constexpr const char* kToastName = "NotificationToast";

  // Drops what came due while the app was not running (DesktopNotificationScheduler::
  // DropMissed), then checks for due notifications from an iteration hook of
  // `engine`. `notifier` may be nullptr: every notification is then a toast.
  // `engine` and `scheduler` must outlive this object.
  NotificationDelivery(Engine& engine, DesktopNotificationScheduler& scheduler,
                       std::unique_ptr<SystemNotifier> notifier);
  ~NotificationDelivery();
  NotificationDelivery(const NotificationDelivery&) = delete;
  NotificationDelivery& operator=(const NotificationDelivery&) = delete;

  // One check: hands due notifications to the notifier (or the toast queue),
  // takes back what the notifier could not show, and moves the toast on.
  // Run by the hook; public for tests.
  void Poll();

  // Notifications shown so far as toasts, and through the notifier.
  int toasts_shown() const { return toasts_shown_; }
  int handed_to_notifier() const { return handed_to_notifier_; }

 private:
  void QueueToast(ShownNotification n);
  void AdvanceToast();
  Element* ToastElement();

  Engine& engine_;
  DesktopNotificationScheduler& scheduler_;
  std::unique_ptr<SystemNotifier> notifier_;
  int hook_id_ = 0;
  double next_check_ = 0;
  std::deque<ShownNotification> toasts_;
  double toast_until_ = -1;  // engine time the current toast hides at; -1: none shown
  int toasts_shown_ = 0;
  int handed_to_notifier_ = 0;
};

}  // namespace pd::platform
