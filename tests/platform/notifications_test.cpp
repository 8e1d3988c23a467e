// The desktop's notification services: the scheduler's file (kept across runs,
// bounded, damaged files set aside), due and missed notifications, their
// delivery through a system notifier or as the in-app toast, and the simulated
// push SDK.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>

#include "platform/desktop_notifications.h"
#include "platform/notification_delivery.h"
#include "support/harness.h"

namespace pd::platform {
namespace {

namespace fs = std::filesystem;
using std::chrono::hours;

// A fixed time: the scheduler is told the time in each call, so these tests do not depend on the
// machine's clock.
const UtcTime kNow = testing::MakeUtc(2026, 12, 22, 10, 0, 0);
const NotificationChannel kDaily{"daily_reminder", "Default_Channel_1",
                                 "Daily Reminder Notification", NotificationImportance::kDefault};

// The text is built from the title, so a test can check both from one string: "daily" gives "text
// of daily".
LocalNotification Reminder(std::string title, UtcTime at) {
  return LocalNotification{title, "text of " + title, "icon", "logo", at};
}

class SchedulerTest : public ::testing::Test {
 protected:
  // The schedulers are locals of the test bodies and are gone by now, so none of them still writes
  // to the folder being removed.
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_ = testing::MakeTempDir("pd-notify");
  fs::path file_ = dir_ / "notifications.json";
};

TEST_F(SchedulerTest, ChannelsAndNotificationsOutliveTheRunInAPrivateFile) {
  // Kept outside the block so that the second scheduler can be asked about ids given out by the
  // first.
  int first = 0, second = 0;
  {
    // The end of this block stands for the end of a run: the next scheduler has nothing but the
    // file to go by.
    DesktopNotificationScheduler s(file_);
    s.RegisterChannel(kDaily);
    first =
        s.Schedule(Reminder("Feeling lucky? \xF0\x9F\x8D\x80", kNow + hours(24)), "daily_reminder");
    second = s.Schedule(Reminder("later", kNow + hours(48)), "daily_reminder");
    ASSERT_GT(first, 0);
    ASSERT_NE(first, second);
    // A notification is due at its exact fire time, not only after it. Taking it marks it
    // delivered, and that mark has to reach the file too.
    ASSERT_EQ(s.TakeDue(kNow + hours(24)).size(), 1u);
  }
  struct stat st {};
  ASSERT_EQ(::stat(file_.c_str(), &st), 0);
  // The mask drops the file type bits; 0600 leaves reading and writing to the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  DesktopNotificationScheduler s(file_);
  ASSERT_EQ(s.channels().size(), 1u);
  EXPECT_EQ(s.channels()[0].description, "Daily Reminder Notification");
  ASSERT_EQ(s.entries().size(), 2u);
  EXPECT_EQ(s.entries()[0].notification.title, "Feeling lucky? \xF0\x9F\x8D\x80");
  EXPECT_EQ(s.entries()[0].notification.fire_time, kNow + hours(24));
  EXPECT_EQ(s.entries()[0].notification.large_icon, "logo");
  EXPECT_EQ(s.Status(first), NotificationStatus::kDelivered);
  EXPECT_EQ(s.Status(second), NotificationStatus::kScheduled);
  // Ids go on where the last run stopped.
  int third = s.Schedule(Reminder("third", kNow), "daily_reminder");
  EXPECT_GT(third, second);
  s.CancelAll();
  ASSERT_TRUE(s.Flush());  // changes are written by the scheduler's writer thread
  // This second scheduler reads the file while s is still alive, which is why s had to be flushed
  // first.
  EXPECT_EQ(DesktopNotificationScheduler(file_).entries().size(), 0u);
  EXPECT_EQ(s.Status(second), NotificationStatus::kUnknown);
}

TEST_F(SchedulerTest, AnUnregisteredChannelSchedulesNothing) {
  DesktopNotificationScheduler s(file_);
  // 0 is the answer for "not scheduled" and is never a real id, so asking for its status gives
  // kUnknown.
  EXPECT_EQ(s.Schedule(Reminder("lost", kNow), "weekly_reminder"), 0);
  EXPECT_EQ(s.Status(0), NotificationStatus::kUnknown);
  EXPECT_TRUE(s.entries().empty());
}

TEST_F(SchedulerTest, KeepsABoundedNumberOfBoundedNotifications) {
  DesktopNotificationScheduler s(file_);
  s.RegisterChannel(kDaily);
  const size_t extra = 6;
  // Notification i fires i hours after kNow. With 6 more than the limit, n0 to n5 fire first and
  // are dropped, which leaves n6 at the front.
  for (size_t i = 0; i < DesktopNotificationScheduler::kMaxNotifications + extra; ++i) {
    s.Schedule(Reminder("n" + std::to_string(i), kNow + hours(static_cast<int>(i))),
               "daily_reminder");
  }
  ASSERT_EQ(s.entries().size(), DesktopNotificationScheduler::kMaxNotifications);
  // The ones that fire first made room.
  EXPECT_EQ(s.entries().front().notification.title, "n" + std::to_string(extra));

  // A title of 2-byte characters is cut between characters.
  std::string long_title;
  // Each round adds one character of two bytes in UTF-8, 2000 bytes in all. An odd length after
  // the cut would mean that a character was split.
  for (int i = 0; i < 1000; ++i) long_title += "\xC3\xA9";
  s.CancelAll();
  s.Schedule(Reminder(long_title, kNow), "daily_reminder");
  // A reference into the scheduler's own entries, so it must not be used after a call that changes
  // them.
  const std::string& kept = s.entries().at(0).notification.title;
  EXPECT_LE(kept.size(), DesktopNotificationScheduler::kMaxTextBytes);
  EXPECT_EQ(kept.size() % 2, 0u);
  EXPECT_EQ(kept.substr(0, 2), "\xC3\xA9");
}

TEST_F(SchedulerTest, ADamagedFileIsSetAsideAndTheSchedulerStartsEmpty) {
  // Its id is 1, the same as next_id in the file that holds it, which puts the counter to the test
  // below.
  const char* good_entry =
      R"({"id": 1, "channel": "daily_reminder", "title": "t", "text": "x", "small_icon": "icon",)"
      R"( "large_icon": "logo", "fire_local_us": 1, "status": "scheduled"})";
  struct Case {
    const char* name;
    std::string content;
    // True where the file as a whole cannot be used. Bad entries among good ones are skipped one
    // by one, and the file stays in place.
    bool set_aside;
    size_t entries;
  } const cases[] = {
      {"not JSON", "{\"format\": 1, \"next", true, 0},
      {"another format", R"({"format": 2, "next_id": 1, "channels": [], "notifications": []})",
       true, 0},
      {"a format of another type",
       R"({"format": "1", "next_id": 1, "channels": [], "notifications": []})", true, 0},
      {"a counter of another type",
       R"({"format": 1, "next_id": "x", "channels": [], "notifications": []})", true, 0},
      {"an entry of another type among good ones",
       std::string(R"({"format": 1, "next_id": 1, "channels": [{"id": 5}], "notifications": [)") +
           good_entry +
           R"(, {"id": "one"}, 7, {"id": -3, "channel": "c", "title": "t", "text": "x", "small_icon": "",)"
           R"( "large_icon": "", "fire_local_us": 1, "status": "scheduled"}]})",
       false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting from an empty folder keeps the damaged copy of an earlier case from answering for
    // this one.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    std::ofstream(file_) << c.content;
    DesktopNotificationScheduler s(file_);
    EXPECT_EQ(s.entries().size(), c.entries);
    // This holds for the partly good file too: the id of its only channel is the number 5, not a
    // string, so that channel is skipped.
    EXPECT_TRUE(s.channels().empty());
    EXPECT_EQ(fs::exists(dir_ / "notifications.json.damaged"), c.set_aside);
    // Still usable, and ids stay unique after a partial load.
    s.RegisterChannel(kDaily);
    int id = s.Schedule(Reminder("after", kNow), "daily_reminder");
    EXPECT_GT(id, 0);
    // In the partly good file the counter says 1 and the kept entry already has id 1. Taking the
    // counter as it stands would give two entries with that id, so the new one has to get another.
    EXPECT_EQ(std::count_if(s.entries().begin(), s.entries().end(),
                            [&](const auto& e) { return e.id == id; }),
              1);
  }
}

TEST_F(SchedulerTest, DueNotificationsAreHandedOutOnceAndMissedOnesAreDropped) {
  // Made without a file, so nothing is kept beyond this test.
  DesktopNotificationScheduler s;
  s.RegisterChannel(kDaily);
  // Scheduled before the daily one although it fires later, so being handed out depends on the
  // fire time and not on the order of the calls.
  int weekly = s.Schedule(Reminder("weekly", kNow + hours(168)), "daily_reminder");
  int daily = s.Schedule(Reminder("daily", kNow + hours(24)), "daily_reminder");
  EXPECT_TRUE(s.TakeDue(kNow + hours(23)).empty());
  auto due = s.TakeDue(kNow + hours(24));
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].id, daily);
  EXPECT_EQ(s.Status(daily), NotificationStatus::kDelivered);
  EXPECT_TRUE(s.TakeDue(kNow + hours(25)).empty());
  // The app was not running when the weekly one came due.
  EXPECT_EQ(s.DropMissed(kNow + hours(200)), 1u);
  EXPECT_EQ(s.Status(weekly), NotificationStatus::kDelivered);
  EXPECT_TRUE(s.TakeDue(kNow + hours(300)).empty());
}

// A system notifier that shows what it is told, or hands everything back.
class ScriptedNotifier final : public SystemNotifier {
 public:
  // The list is not owned. It has to outlive the notifier, so the tests declare it before the
  // delivery that holds the notifier.
  ScriptedNotifier(bool service_running, std::vector<ShownNotification>* shown)
      : running_(service_running), shown_(shown) {}
  void Show(const ShownNotification& n) override {
    if (running_) {
      shown_->push_back(n);
    } else {
      // Kept until TakeUnshown asks for it, as with a service that turns out not to be running.
      unshown_.push_back(n);
    }
  }
  // The exchange leaves the list empty, so each notification is handed back once.
  std::vector<ShownNotification> TakeUnshown() override { return std::exchange(unshown_, {}); }

 private:
  bool running_;
  std::vector<ShownNotification>* shown_;
  std::vector<ShownNotification> unshown_;
};

class DeliveryTest : public ::testing::Test {
 protected:
  DeliveryTest() { scheduler_.RegisterChannel(kDaily); }
  // The engine's clock moves with the frames the harness runs, so a test passes a day with a
  // single long frame.
  UtcTime Now() { return h_.engine().clock().local_now(); }
  // Null until a toast has been made. A toast that has gone away may still be found, so ToastShown
  // also looks at its canvas.
  Element* Toast() { return h_.engine().FindIncludingInactive(NotificationDelivery::kToastName); }
  bool ToastShown() { return Toast() && Toast()->canvas->enabled; }
  std::string ToastText(const char* part) {
    Element* e = Toast() ? Toast()->FindDescendant(part) : nullptr;
    return e && e->text ? e->text->text : "<none>";
  }
  // Declared first and so destroyed last. Each test's delivery is a local that refers to both
  // members and is gone before either of them.
  testing::Harness h_;
  DesktopNotificationScheduler scheduler_;
};

TEST_F(DeliveryTest, ADueReminderIsShownAsAToastWhenNoServiceRuns) {
  // Both rounds share the harness and the scheduler, but each has its own delivery, so
  // toasts_shown counts from 0 again.
  for (bool with_notifier : {false, true}) {
    SCOPED_TRACE(with_notifier ? "the service is not running" : "no notifier");
    std::vector<ShownNotification> shown;
    NotificationDelivery delivery(
        h_.engine(), scheduler_,
        with_notifier ? std::make_unique<ScriptedNotifier>(false, &shown) : nullptr);
    scheduler_.Schedule(Reminder("Dive back in now! \xF0\x9F\xA4\xBF", Now() + hours(24)),
                        "daily_reminder");
    h_.RunFrames(3);
    EXPECT_FALSE(ToastShown());
    // One frame of 86400 seconds takes the clock to the fire time. The toast is required only
    // after the ordinary frame that follows.
    h_.RunFrame(24 * 3600.0);
    h_.RunFrame();
    // An ASSERT, because Toast() is dereferenced a few lines below.
    ASSERT_TRUE(ToastShown());
    EXPECT_EQ(ToastText("NotificationToast_title"), "Dive back in now! \xF0\x9F\xA4\xBF");
    EXPECT_EQ(ToastText("NotificationToast_text"), "text of Dive back in now! \xF0\x9F\xA4\xBF");
    EXPECT_EQ(Toast()->style, ElementStyle::kToast);
    // A scene change does not take it away; a few seconds do.
    ASSERT_TRUE(h_.engine().LoadSceneNow("LoggingIn"));
    EXPECT_TRUE(ToastShown());
    // The extra 1.5 seconds leave room for the toast to go away after its time is up.
    h_.RunFor(NotificationDelivery::kToastSeconds + 1.5);
    EXPECT_FALSE(ToastShown());
    EXPECT_EQ(delivery.toasts_shown(), 1);
    EXPECT_TRUE(shown.empty());
  }
}

TEST_F(DeliveryTest, ARunningServiceShowsItAndNoToastAppears) {
  std::vector<ShownNotification> shown;
  NotificationDelivery delivery(h_.engine(), scheduler_,
                                std::make_unique<ScriptedNotifier>(true, &shown));
  scheduler_.Schedule(Reminder("daily", Now() + hours(24)), "daily_reminder");
  h_.RunFrame(24 * 3600.0);
  h_.RunFrames(3);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "daily");
  EXPECT_EQ(shown[0].large_icon, "logo");
  // Null rather than hidden: with a running service the toast element is never made.
  EXPECT_EQ(Toast(), nullptr);
}

TEST_F(DeliveryTest, RemindersDueTogetherAreShownOneAfterTheOther) {
  NotificationDelivery delivery(h_.engine(), scheduler_, nullptr);
  // Scheduled in the reverse order of firing, so the toasts must follow the fire times. The single
  // frame of 3 hours makes both due at once.
  scheduler_.Schedule(Reminder("second", Now() + hours(2)), "daily_reminder");
  scheduler_.Schedule(Reminder("first", Now() + hours(1)), "daily_reminder");
  h_.RunFrame(3 * 3600.0);
  h_.RunFrame();
  EXPECT_EQ(ToastText("NotificationToast_title"), "first");
  // Half a second past the first toast's time the second has taken its place. The same wait again
  // ends the second, as both got their full time.
  h_.RunFor(NotificationDelivery::kToastSeconds + 0.5);
  EXPECT_TRUE(ToastShown());
  EXPECT_EQ(ToastText("NotificationToast_title"), "second");
  h_.RunFor(NotificationDelivery::kToastSeconds + 0.5);
  EXPECT_FALSE(ToastShown());
}

TEST_F(DeliveryTest, WhatCameDueWhileTheAppWasNotRunningIsNotShown) {
  // Scheduled before the delivery exists and already an hour late, which is how a reminder looks
  // that came due between two runs.
  scheduler_.Schedule(Reminder("stale", Now() - hours(1)), "daily_reminder");
  NotificationDelivery delivery(h_.engine(), scheduler_, nullptr);
  h_.RunFrames(120);
  EXPECT_EQ(delivery.toasts_shown(), 0);
  EXPECT_EQ(Toast(), nullptr);
}

TEST(SimulatedPush, ChecksTheAppIdAndRegistersOnce) {
  // A valid id has 36 characters: hex digits of either case in groups of 8, 4, 4, 4 and 12, joined
  // by hyphens. The bad ones each break one point, such as 35 or 37 characters, a "g" among the
  // digits or an underscore for a hyphen.
  struct Case {
    const char* id;
    bool valid;
  } const cases[] = {
      {"5e7d1c4a-93b2-4f6e-8a1d-2c9b7e4f0a36", true},
      {"5E7D1C4A-93B2-4F6E-8A1D-2C9B7E4F0A36", true},
      {"", false},
      {"5e7d1c4a93b24f6e8a1d2c9b7e4f0a36", false},
      {"5e7d1c4a-93b2-4f6e-8a1d-2c9b7e4f0a3", false},
      {"5e7d1c4a-93b2-4f6e-8a1d-2c9b7e4f0a36-", false},
      {"5e7d1c4g-93b2-4f6e-8a1d-2c9b7e4f0a36", false},
      {"5e7d1c4a-93b2-4f6e-8a1d_2c9b7e4f0a36", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(IsPushAppId(c.id), c.valid);
    // A new service for each id, because one that has been initialised refuses any further call,
    // even with the same id.
    auto push = MakeSimulatedPushService();
    EXPECT_EQ(push->Initialize(c.id).ok(), c.valid);
    if (c.valid) {
      Result<void> again = push->Initialize(c.id);
      ASSERT_FALSE(again.ok());
      EXPECT_EQ(again.error().message, "already initialised");
    }
  }
}

}  // namespace
}  // namespace pd::platform
