// The two local reminders that bring a player back: one a day and one a week
// after the last start, each text drawn from two. Scheduled by the Notifications
// component before its first frame and again when the player switches
// notifications back on; cancelled when they are switched off.
#pragma once

#include <array>
#include <functional>
#include <string_view>

#include "platform/local_notifications.h"

namespace pd::platform {
class Engine;
class Preferences;
}  // namespace pd::platform

namespace pd::notify {

struct ReminderText {
  std::string_view title;
  std::string_view text;
};

// Indexed by the draw minus one: [0] is drawn as 1, [1] as 2. The texts are
// shown exactly as written here, emoji and typographic apostrophes included.
inline constexpr std::array<ReminderText, 2> kDailyReminders{{
    {"Your next big win could be a tap away! 🎉", "Log in now for your chance to win cash today!"},
    {"Feeling lucky? 🍀",
     "Your daily free entry is waiting for you. Don't miss out on the weekly cash raffle!"},
}};
inline constexpr std::array<ReminderText, 2> kWeeklyReminders{{
    {"We've missed seeing you around! 🌟", "Your daily chance to win cash is calling your name."},
    {"Dive back in now! 🤿",
     "It’s been a while! Your lucky streak might just be waiting for you to log back in. Let’s "
     "find out together!"},
}};

inline const platform::NotificationChannel kDailyChannel{
    "daily_reminder", "Default_Channel_1", "Daily Reminder Notification",
    platform::NotificationImportance::kDefault};
inline const platform::NotificationChannel kWeeklyChannel{
    "weekly_reminder", "Default_Channel_2", "Weekly Reminder Notification",
    platform::NotificationImportance::kDefault};

inline constexpr int kDailyReminderHours = 24;
inline constexpr int kWeeklyReminderHours = 168;

// The preference that holds the player's notifications switch: "1" on, "0" off.
inline constexpr const char* kNotificationsKey = "notifications";

// Whether the switch is on: the key absent (it is "1" once the options panel has
// opened) or "1". Any other value reads as off, as the options panel shows it.
bool NotificationsSwitchedOn(const platform::Preferences& prefs);

class Reminders {
 public:
  // Draws 1 or 2 for a reminder's text.
  using Draw = std::function<int()>;

  // `draw` defaults to a uniform draw from {1, 2}; tests give their own.
  explicit Reminders(platform::Engine& engine, Draw draw = {});

  // Replaces every scheduled reminder with one daily reminder, 24 hours from the
  // present local time, and one weekly reminder, 168 hours from it; registers
  // both channels again.
  void Schedule();
  // Cancels every reminder of the app.
  void Cancel();

 private:
  platform::LocalNotification Build(const ReminderText& text, int hours) const;
  // Schedule's steps, inside the guard.
  void ScheduleOn(platform::LocalNotificationScheduler& scheduler);

  platform::Engine& engine_;
  Draw draw_;
};

}  // namespace pd::notify
