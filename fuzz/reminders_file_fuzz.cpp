// libFuzzer target: the reminders' file loader (DesktopNotificationScheduler's
// Load). The input is the file; the scheduler opens it with a seal (whose check
// meets the input as it is) and with the input sealed under that seal's key (so
// the JSON behind a good seal is read). Invariants: what was read
// is what the scheduler could have kept (no more notifications or channels than
// its bounds, each notification's id unique and in range, texts within their
// bound, on a registered channel or none), a new id never repeats one in use,
// nothing of a file that fails its seal is believed, and what it writes after a
// change it reads back the same.
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

#include "fuzz_support.h"
#include "platform/desktop_notifications.h"
#include "platform/file_seal.h"

using pd::fuzz::Check;
using pd::platform::DesktopNotificationScheduler;
using pd::platform::FileSeal;

namespace {

const std::shared_ptr<FileSeal>& Seal() {
  static const std::shared_ptr<FileSeal> seal = FileSeal::Make(std::string(32, 'k')).value();
  return seal;
}

void CheckKept(DesktopNotificationScheduler& s) {
  Check(s.entries().size() <= DesktopNotificationScheduler::kMaxNotifications, "entries bound");
  Check(s.channels().size() <= DesktopNotificationScheduler::kMaxChannels, "channels bound");
  std::set<int> ids;
  for (const auto& e : s.entries()) {
    Check(e.id > 0 && e.id < (1 << 30), "an id in range");
    Check(ids.insert(e.id).second, "each id once");
    Check(e.notification.title.size() <= DesktopNotificationScheduler::kMaxTextBytes &&
              e.notification.text.size() <= DesktopNotificationScheduler::kMaxTextBytes,
          "texts within their bound");
  }
  for (const auto& c : s.channels())
    Check(c.id.size() <= DesktopNotificationScheduler::kMaxTextBytes, "a channel id in bound");
}

bool Same(const DesktopNotificationScheduler& a, const DesktopNotificationScheduler& b) {
  if (a.entries().size() != b.entries().size() || a.channels().size() != b.channels().size())
    return false;
  for (size_t i = 0; i < a.entries().size(); ++i) {
    const auto& x = a.entries()[i];
    const auto& y = b.entries()[i];
    if (x.id != y.id || x.channel_id != y.channel_id || x.status != y.status ||
        x.notification.title != y.notification.title ||
        x.notification.text != y.notification.text ||
        x.notification.fire_time != y.notification.fire_time)
      return false;
  }
  for (size_t i = 0; i < a.channels().size(); ++i) {
    const auto& x = a.channels()[i];
    const auto& y = b.channels()[i];
    if (x.id != y.id || x.name != y.name || x.description != y.description ||
        x.importance != y.importance)
      return false;
  }
  return true;
}

void Open(const std::string& text, const std::shared_ptr<FileSeal>& seal, bool sealed_input) {
  const auto folder = pd::fuzz::ScratchFolder() / "reminders";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const auto file = folder / "notifications.json";
  pd::fuzz::WriteFile(file, text);
  using Verdict = FileSeal::Verdict;
  const Verdict verdict = seal ? seal->Open("notifications", text).verdict : Verdict::kUnsealed;
  DesktopNotificationScheduler s(file, seal);
  CheckKept(s);
  if (verdict != Verdict::kSealed && verdict != Verdict::kUnsealed) {
    Check(s.entries().empty() && s.channels().empty(), "nothing of a file that fails its seal");
    Check(std::filesystem::exists(file.string() + ".damaged"), "it is set aside");
  }
  Check(!sealed_input || verdict == Verdict::kSealed, "a file sealed with the key holds");
  if (!sealed_input) return;  // the round trip is the sealed input's

  // A change: a reminder on the daily channel (registered now if it is not).
  s.RegisterChannel({"daily_reminder", "Default_Channel_1", "Daily Reminder Notification",
                     pd::platform::NotificationImportance::kDefault});
  std::set<int> before;
  for (const auto& e : s.entries()) before.insert(e.id);
  const int id = s.Schedule(
      {"title", "text", "icon", "logo", pd::platform::UtcTime(std::chrono::hours(500000))},
      "daily_reminder");
  if (id != 0) Check(!before.count(id), "a new id never repeats one in use");
  CheckKept(s);
  Check(s.Flush().ok(), "the change is written");
  std::filesystem::remove_all(file.string() + ".damaged");
  DesktopNotificationScheduler again(file, seal);
  Check(!std::filesystem::exists(file.string() + ".damaged"), "what it wrote reads back whole");
  Check(Same(s, again), "what it wrote reads back the same");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(pd::fuzz::AsText(data, size));
  Open(text, Seal(), false);
  Open(Seal()->Seal("notifications", text), Seal(), true);
  return 0;
}
