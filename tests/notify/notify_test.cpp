// The reminders and the push registration: texts and channels byte for byte, the
// replacement of earlier reminders at each start, the notifications switch read
// at start, and the push component's status line.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>

#include "notify/notifications.h"
#include "notify/push_notifications.h"
#include "notify/reminders.h"
#include "platform/engine.h"
#include "support/harness.h"

namespace pd::testing {

using notify::kNotificationsKey;
using notify::Notifications;
using notify::PushNotifications;
using notify::Reminders;

namespace {

// The texts spelled out as bytes, independently of the code's own table: the
// emoji and the typographic apostrophes are easy to lose in an editor.
struct Expected {
  const char* title;
  const char* text;
};
const Expected kDaily1{"Your next big win could be a tap away! \xF0\x9F\x8E\x89",
                       "Log in now for your chance to win cash today!"};
const Expected kDaily2{
    "Feeling lucky? \xF0\x9F\x8D\x80",
    "Your daily free entry is waiting for you. Don't miss out on the weekly cash raffle!"};
const Expected kWeekly1{"We've missed seeing you around! \xF0\x9F\x8C\x9F",
                        "Your daily chance to win cash is calling your name."};
const Expected kWeekly2{
    "Dive back in now! \xF0\x9F\xA4\xBF",
    "It\xE2\x80\x99s been a while! Your lucky streak might just be waiting for you to log back in. "
    "Let\xE2\x80\x99s find out together!"};

class RemindersTest : public ::testing::Test {
 protected:
  FakeNotificationScheduler& scheduler() { return h_.notifications(); }
  // A start of the reminder component on an element of its own.
  void StartComponent() {
    platform::Element* e = h_.engine().CreateElement("Notifications");
    h_.engine().AddComponent<Notifications>(*e);
    h_.RunFrame();
  }
  void ExpectOneEach(platform::UtcTime from) {
    auto daily = scheduler().On("daily_reminder");
    auto weekly = scheduler().On("weekly_reminder");
    ASSERT_EQ(daily.size(), 1u);
    ASSERT_EQ(weekly.size(), 1u);
    EXPECT_EQ(scheduler().scheduled.size(), 2u);
    EXPECT_EQ(daily[0].notification.fire_time, from + std::chrono::hours(24));
    EXPECT_EQ(weekly[0].notification.fire_time, from + std::chrono::hours(168));
  }
  Harness h_;
};

TEST_F(RemindersTest, TwoStartsAnHourApartLeaveOneDailyAndOneWeeklyFromTheSecond) {
  // Whatever the scheduler says of the first daily reminder, one of each is left.
  for (auto status : {std::optional<platform::NotificationStatus>(),
                      std::optional(platform::NotificationStatus::kUnknown),
                      std::optional(platform::NotificationStatus::kDelivered)}) {
    SCOPED_TRACE(status ? static_cast<int>(*status) : -1);
    scheduler().status_answer = status;
    StartComponent();
    h_.time().Advance(3600);
    StartComponent();
    ExpectOneEach(h_.engine().clock().local_now());
  }
}

TEST_F(RemindersTest, TheDrawnTextsGoOutOnTheirChannelsWithTheAppsIcons) {
  struct Case {
    std::deque<int> draws;
    Expected daily, weekly;
  } const cases[] = {
      {{1, 1}, kDaily1, kWeekly1},
      {{2, 2}, kDaily2, kWeekly2},
      {{2, 1}, kDaily2, kWeekly1},
      // A faulty draw is read as 1.
      {{0, 3}, kDaily1, kWeekly1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.daily.title);
    std::deque<int> draws = c.draws;
    Reminders(h_.engine(), [&draws] {
      int d = draws.front();
      draws.pop_front();
      return d;
    }).Schedule();
    ASSERT_EQ(scheduler().scheduled.size(), 2u);
    const platform::LocalNotification daily = scheduler().On("daily_reminder").at(0).notification;
    const platform::LocalNotification weekly = scheduler().On("weekly_reminder").at(0).notification;
    EXPECT_EQ(daily.title, c.daily.title);
    EXPECT_EQ(daily.text, c.daily.text);
    EXPECT_EQ(weekly.title, c.weekly.title);
    EXPECT_EQ(weekly.text, c.weekly.text);
    for (const platform::LocalNotification* n : {&daily, &weekly}) {
      EXPECT_EQ(n->small_icon, "icon");
      EXPECT_EQ(n->large_icon, "logo");
    }
  }
  const platform::NotificationChannel& daily = scheduler().channels.at("daily_reminder");
  const platform::NotificationChannel& weekly = scheduler().channels.at("weekly_reminder");
  EXPECT_EQ(daily.name, "Default_Channel_1");
  EXPECT_EQ(daily.description, "Daily Reminder Notification");
  EXPECT_EQ(weekly.name, "Default_Channel_2");
  EXPECT_EQ(weekly.description, "Weekly Reminder Notification");
  EXPECT_EQ(daily.importance, platform::NotificationImportance::kDefault);
  EXPECT_EQ(weekly.importance, platform::NotificationImportance::kDefault);
}

TEST_F(RemindersTest, OverManyRunsBothTextsOfEachReminderAppear) {
  std::map<std::string, int> titles;
  constexpr int kRuns = 200;
  for (int i = 0; i < kRuns; ++i) {
    Reminders(h_.engine()).Schedule();
    for (const auto& s : scheduler().scheduled) ++titles[s.notification.title];
  }
  // Each of the four titles about half the time (200 draws: far outside five
  // standard deviations only when a text is drawn unfairly or never).
  for (const Expected* e : {&kDaily1, &kDaily2, &kWeekly1, &kWeekly2}) {
    SCOPED_TRACE(e->title);
    EXPECT_GT(titles[e->title], 50);
    EXPECT_LT(titles[e->title], 150);
  }
  EXPECT_EQ(titles.size(), 4u);
}

TEST_F(RemindersTest, AStartWhileSwitchedOffSchedulesNoneAndCancelsWhatWasLeft) {
  struct Case {
    std::optional<std::string> stored;
    bool scheduled;
  } const cases[] = {
      {std::nullopt, true},  // never set: on, as Options first shows it
      {"1", true},
      {"0", false},
      {"on", false},  // an unknown value reads as off, as Options shows it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored.value_or("<absent>"));
    Reminders(h_.engine()).Schedule();  // what an earlier run left behind
    h_.engine().prefs().DeleteKey(kNotificationsKey);
    if (c.stored) h_.engine().prefs().SetString(kNotificationsKey, *c.stored);
    StartComponent();
    if (c.scheduled) {
      ExpectOneEach(h_.engine().clock().local_now());
    } else {
      EXPECT_TRUE(scheduler().scheduled.empty());
    }
  }
}

class PushTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The main scene's status line.
    h_.engine().CreateElement("error_text")->text.emplace();
  }
  void StartComponent() {
    h_.engine().AddComponent<PushNotifications>(*h_.engine().CreateElement("Push"));
    h_.RunFrame();
  }
  Harness h_;
};

TEST_F(PushTest, AsksThePermissionAndRegistersWithTheAppId) {
  StartComponent();
  EXPECT_EQ(h_.notifications().permissions,
            std::vector<std::string>{"android.permission.POST_NOTIFICATIONS"});
  EXPECT_EQ(h_.push().app_ids, std::vector<std::string>{h_.engine().settings().push_app_id});
  EXPECT_EQ(h_.TextOf("error_text"), "registering for push notifications");
}

TEST_F(PushTest, AFailedOrThrowingInitialisationOnlyShowsAlreadyConnected) {
  for (bool throws : {false, true}) {
    SCOPED_TRACE(throws ? "throws" : "fails");
    h_.push().answer = Fail("already initialised");
    h_.push().throws = throws;
    StartComponent();
    EXPECT_EQ(h_.TextOf("error_text"), "already connected");
  }
  // The scene goes on: later frames run.
  h_.RunFrames(3);
  EXPECT_EQ(h_.push().app_ids.size(), 2u);
}

}  // namespace
}  // namespace pd::testing
