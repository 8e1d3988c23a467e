// The local reminders on the desktop scheduler: one start's scheduling (cancel,
// two channels, three schedules, a status check) with the scheduler in memory
// and with every change written atomically to its file, and the delivery's
// per-iteration check when nothing is due.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

#include "notify/reminders.h"
#include "platform/desktop_notifications.h"
#include "platform/engine.h"
#include "platform/notification_delivery.h"
#include "support/harness.h"

namespace {

std::unique_ptr<pd::platform::Engine> EngineWith(
    std::unique_ptr<pd::platform::DesktopNotificationScheduler> scheduler) {
  pd::platform::EngineServices s;
  s.notifications = std::move(scheduler);
  return std::make_unique<pd::platform::Engine>(std::move(s));
}

void BM_ScheduleRemindersInMemory(benchmark::State& state) {
  auto engine = EngineWith(std::make_unique<pd::platform::DesktopNotificationScheduler>());
  pd::notify::Reminders reminders(*engine, [] { return 1; });
  for (auto _ : state) reminders.Schedule();
  state.SetLabel("one start's scheduling, kept in memory");
}
BENCHMARK(BM_ScheduleRemindersInMemory);

void BM_ScheduleRemindersInTheDataFolder(benchmark::State& state) {
  auto dir = pd::testing::MakeTempDir("pd-notify-bench");
  auto engine = EngineWith(
      std::make_unique<pd::platform::DesktopNotificationScheduler>(dir / "notifications.json"));
  pd::notify::Reminders reminders(*engine, [] { return 2; });
  for (auto _ : state) reminders.Schedule();
  state.SetLabel("one start's scheduling, each change written atomically");
  engine.reset();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ScheduleRemindersInTheDataFolder)->Unit(benchmark::kMillisecond);

void BM_DeliveryCheckNothingDue(benchmark::State& state) {
  auto owned = std::make_unique<pd::platform::DesktopNotificationScheduler>();
  pd::platform::DesktopNotificationScheduler& scheduler = *owned;
  auto engine = EngineWith(std::move(owned));
  pd::notify::Reminders(*engine).Schedule();
  pd::platform::NotificationDelivery delivery(*engine, scheduler, nullptr);
  for (auto _ : state) delivery.Poll();
  state.SetLabel("the hook's work in one loop iteration");
}
BENCHMARK(BM_DeliveryCheckNothingDue);

}  // namespace

BENCHMARK_MAIN();
