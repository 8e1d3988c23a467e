/*
 * Carries due notifications from the scheduler to the user on the engine's own loop. An iteration
 * hook runs Poll, which takes due entries at most once a second and gives each to the notifier if
 * there is one, otherwise to the toast queue. Whatever the notifier returns as unshown joins that
 * same queue, and AdvanceToast then shows the queue one entry at a time. Intervals are measured
 * with the engine clock's time(), while due entries are selected by local_now().
 */
#include "platform/notification_delivery.h"

#include <spdlog/spdlog.h>

#include "platform/engine.h"

namespace pd::platform {

namespace {

// Where the toast sits: across the top of the 540-pixel-wide screen, below the
// status line, above everything else (sort order 30).
constexpr Rect kToastRect{16, 34, 508, 112};
constexpr int kToastSortOrder = 30;

Element* MakeText(Engine& engine, Element* parent, const char* name, Rect rect, float size,
                  Color color, ElementStyle style) {
  Element* e = engine.CreateElement(name, parent);
  e->rect = rect;
  e->style = style;
  e->text = TextFacet{};
  e->text->font_size = size;
  e->text->color = color;
  return e;
}

}  // namespace

NotificationDelivery::NotificationDelivery(Engine& engine, DesktopNotificationScheduler& scheduler,
                                           std::unique_ptr<SystemNotifier> notifier)
    : engine_(engine), scheduler_(scheduler), notifier_(std::move(notifier)) {
  scheduler_.DropMissed(engine_.clock().local_now());
  // Makes the first Poll check at once instead of a full interval later.
  next_check_ = engine_.clock().time();
  hook_id_ = engine_.AddIterationHook([this] { Poll(); });
}

// The hook captures `this`, so it must be gone before the members are destroyed.
NotificationDelivery::~NotificationDelivery() {
  engine_.RemoveIterationHook(hook_id_);
}

void NotificationDelivery::Poll() {
  double now = engine_.clock().time();
  if (now >= next_check_) {
    // Counted from now, not from the missed deadline, so a long pause causes one check and no
    // burst: due at 10.0 but polled at 14.3, the next is at 15.3.
    next_check_ = now + kCheckEverySeconds;
    for (DesktopNotificationScheduler::Entry& due :
         scheduler_.TakeDue(engine_.clock().local_now())) {
      ShownNotification n{std::move(due.notification.title), std::move(due.notification.text),
                          std::move(due.notification.small_icon),
                          std::move(due.notification.large_icon)};
      spdlog::info("notifications: '{}' is due", n.title);
      if (notifier_) {
        ++handed_to_notifier_;
        notifier_->Show(n);
      } else {
        QueueToast(std::move(n));
      }
    }
  }
  // Runs on every Poll, outside the interval above, so a returned notification need not wait for
  // the next check.
  if (notifier_) {
    for (ShownNotification& n : notifier_->TakeUnshown()) QueueToast(std::move(n));
  }
  AdvanceToast();
}

void NotificationDelivery::QueueToast(ShownNotification n) {
  // The newcomer is dropped, not the oldest. The toast on display has already left the queue, so
  // eight can wait behind it.
  if (toasts_.size() >= kMaxQueuedToasts) {
    spdlog::warn("notifications: '{}' not shown: {} toasts are waiting already", n.title,
                 kMaxQueuedToasts);
    return;
  }
  toasts_.push_back(std::move(n));
}

void NotificationDelivery::AdvanceToast() {
  double now = engine_.clock().time();
  // A toast shown at 20.0 stays until 26.0; a waiting one then replaces its texts without the
  // canvas being hidden in between.
  if (toast_until_ >= 0 && now < toast_until_) return;
  if (toasts_.empty()) {
    if (toast_until_ >= 0) {
      if (Element* toast = engine_.FindIncludingInactive(kToastName); toast && toast->canvas) {
        toast->canvas->enabled = false;
      }
      toast_until_ = -1;
    }
    return;
  }
  Element* toast = ToastElement();
  ShownNotification n = std::move(toasts_.front());
  toasts_.pop_front();
  if (Element* title = toast->FindDescendant("NotificationToast_title"))
    title->text->text = n.title;
  if (Element* text = toast->FindDescendant("NotificationToast_text")) text->text->text = n.text;
  toast->canvas->enabled = true;
  toast_until_ = now + kToastSeconds;
  ++toasts_shown_;
}

Element* NotificationDelivery::ToastElement() {
  if (Element* found = engine_.FindIncludingInactive(kToastName); found && found->canvas)
    return found;
  Element* toast = engine_.CreateElement(kToastName);
  toast->rect = kToastRect;
  toast->style = ElementStyle::kToast;
  toast->canvas = CanvasFacet{false, kToastSortOrder};
  MakeText(engine_, toast, "NotificationToast_title", {18, 12, 472, 30}, 20,
           Color{255, 184, 0, 255}, ElementStyle::kTitle);
  MakeText(engine_, toast, "NotificationToast_text", {18, 46, 472, 60}, 16,
           Color{232, 234, 242, 255}, ElementStyle::kLabel);
  // It belongs to the app, not to a scene: a toast shown on the title screen
  // stays up when the main scene loads.
  engine_.DontDestroyOnLoad(toast);
  return toast;
}

}  // namespace pd::platform
