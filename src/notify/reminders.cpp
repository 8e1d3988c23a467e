#include "notify/reminders.h"

#include <chrono>
#include <random>

#include <spdlog/spdlog.h>

#include "platform/engine.h"
#include "platform/sdk_guard.h"

namespace pd::notify {

namespace {

int UniformDraw() {
  static std::mt19937 generator{std::random_device{}()};
  return std::uniform_int_distribution<int>(1, 2)(generator);
}

// The entry of `texts` for a draw; a draw outside {1, 2} (a faulty source) is
// logged and read as 1.
const ReminderText& Drawn(const std::array<ReminderText, 2>& texts, int draw) {
  if (draw != 1 && draw != 2) {
    spdlog::warn("reminders: draw {} is neither 1 nor 2; the first text is used", draw);
    draw = 1;
  }
  return texts[static_cast<size_t>(draw - 1)];
}

}  // namespace

bool NotificationsSwitchedOn(const platform::Preferences& prefs) {
  return !prefs.HasKey(kNotificationsKey) || prefs.GetString(kNotificationsKey) == "1";
}

Reminders::Reminders(platform::Engine& engine, Draw draw)
    : engine_(engine), draw_(draw ? std::move(draw) : Draw(UniformDraw)) {}

platform::LocalNotification Reminders::Build(const ReminderText& text, int hours) const {
  platform::LocalNotification n;
  n.title = std::string(text.title);
  n.text = std::string(text.text);
  n.small_icon = engine_.settings().notification_small_icon;
  n.large_icon = engine_.settings().notification_large_icon;
  n.fire_time = engine_.clock().local_now() + std::chrono::hours(hours);
  return n;
}

// The scheduler is the platform's: its calls go through the guard, which logs
// and swallows what fails or throws, so that nothing reaches the caller.
void Reminders::Schedule() {
  (void)platform::GuardedSdkCall("reminders: schedule", &engine_.notifications(),
                                 [this](platform::LocalNotificationScheduler& scheduler) {
                                   ScheduleOn(scheduler);
                                   return Ok();
                                 });
}

void Reminders::Cancel() {
  (void)platform::GuardedSdkCall("reminders: cancel", &engine_.notifications(),
                                 [](platform::LocalNotificationScheduler& scheduler) {
                                   scheduler.CancelAll();
                                   return Ok();
                                 });
}

void Reminders::ScheduleOn(platform::LocalNotificationScheduler& scheduler) {
  // Each start replaces the reminders of the one before.
  scheduler.CancelAll();
  scheduler.RegisterChannel(kDailyChannel);
  platform::LocalNotification daily = Build(Drawn(kDailyReminders, draw_()), kDailyReminderHours);
  int id = scheduler.Schedule(daily, kDailyChannel.id);
  if (scheduler.Status(id) == platform::NotificationStatus::kScheduled) {
    // Cleared and scheduled once more, so that exactly one daily reminder is
    // left whatever an earlier start left behind.
    scheduler.CancelAll();
    scheduler.Schedule(daily, kDailyChannel.id);
  }
  scheduler.RegisterChannel(kWeeklyChannel);
  scheduler.Schedule(Build(Drawn(kWeeklyReminders, draw_()), kWeeklyReminderHours),
                     kWeeklyChannel.id);
}

}  // namespace pd::notify
