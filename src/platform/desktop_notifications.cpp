// The scheduler's file is JSON:
//   {"format": 1, "next_id": 3,
//    "channels": [{"id": "daily_reminder", "name": ..., "description": ..., "importance": 3}],
//    "notifications": [{"id": 2, "channel": "daily_reminder", "title": ..., "text": ...,
//                       "small_icon": "icon", "large_icon": "logo",
//                       "fire_local_us": 1798020000000000, "status": "scheduled"}]}
// Fire times are microseconds on the local wall-clock scale (Clock::local_now).
#include "platform/desktop_notifications.h"

#include <algorithm>
#include <cctype>

#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include "platform/file_util.h"

namespace pd::platform {

namespace {

// Parse accepts only this number; a file with another one is set aside as a whole, and the
// scheduler starts empty.
constexpr int kFormat = 1;
constexpr std::string_view kKind = "notifications";

// Parse reads back just "scheduled" and "delivered". An entry written as "unknown" would be
// skipped at the next load.
std::string_view StatusName(NotificationStatus s) {
  switch (s) {
    case NotificationStatus::kScheduled:
      return "scheduled";
    case NotificationStatus::kDelivered:
      return "delivered";
    case NotificationStatus::kUnknown:
      break;
  }
  return "unknown";
}

// Cuts `text` to `limit` bytes without splitting a UTF-8 sequence.
std::string Bounded(const std::string& text, size_t limit, std::string_view what) {
  if (text.size() <= limit) return text;
  // text[end] is the first byte to be dropped. While it is a continuation byte the cut would fall
  // inside a character, so the cut moves back to the lead byte. With limit 4, "abc" and a two-byte
  // letter (5 bytes) has a continuation byte at 4 and the lead byte at 3, which leaves "abc".
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  spdlog::warn("notifications: a {} of {} bytes is cut to {}", what, text.size(), end);
  return text.substr(0, end);
}

// True for an empty view as well, so the caller must check the length. The cast matters because
// isxdigit is undefined for negative char values.
bool IsHexGroup(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

// Checks the app id and remembers that it was registered, nothing more. A refused id leaves
// initialised_ false, so a later call with a good one can still succeed.
class SimulatedPushService final : public PushService {
 public:
  Result<void> Initialize(const std::string& app_id) override {
    if (!IsPushAppId(app_id)) return Fail("the push app id is not a GUID");
    if (initialised_) return Fail("already initialised");
    initialised_ = true;
    spdlog::info("push: app {} registered (simulated: no push message arrives on the desktop)",
                 app_id);
    return Ok();
  }

 private:
  bool initialised_ = false;
};

}  // namespace

// Consumes the id from the left, one group and one dash at a time: 8-4-4-4-12 hex digits in either
// case, 36 characters in all. Braces around the id make it fail.
bool IsPushAppId(const std::string& app_id) {
  static constexpr size_t kGroups[] = {8, 4, 4, 4, 12};
  std::string_view rest = app_id;
  for (size_t i = 0; i < std::size(kGroups); ++i) {
    // The size test has to come first: substr would quietly return a shorter piece, and that could
    // pass as hex.
    if (rest.size() < kGroups[i] || !IsHexGroup(rest.substr(0, kGroups[i]))) return false;
    rest.remove_prefix(kGroups[i]);
    // No dash follows the last group, so the loop ends before looking for one.
    if (i + 1 == std::size(kGroups)) break;
    if (rest.empty() || rest.front() != '-') return false;
    rest.remove_prefix(1);
  }
  // Characters left over after the twelfth digit of the last group make the id invalid.
  return rest.empty();
}

std::unique_ptr<PushService> MakeSimulatedPushService() {
  return std::make_unique<SimulatedPushService>();
}

// An empty path means memory only: nothing is loaded, no writer is made, and Save and Flush then
// have nothing to do.
DesktopNotificationScheduler::DesktopNotificationScheduler(std::filesystem::path file,
                                                           std::shared_ptr<FileSeal> seal)
    : file_(std::move(file)), seal_(std::move(seal)) {
  if (file_.empty()) return;
  // Loading comes before the writer exists, so no write of this object can overlap the reading or
  // setting aside of the file. Save needs the writer, hence the remembered flag.
  const bool write_back = Load();
  writer_ = std::make_unique<BackgroundFileWriter>(file_, "notifications");
  if (write_back) Save();  // an unsealed file of an earlier version, now sealed
}

DesktopNotificationScheduler::~DesktopNotificationScheduler() = default;

Result<void> DesktopNotificationScheduler::Flush() {
  return writer_ ? writer_->Flush() : Ok();
}

void DesktopNotificationScheduler::RequestPermission(const std::string& permission) {
  // A desktop posts notifications without asking.
  permission_requested_ = true;
  spdlog::debug("notifications: permission {} needs no prompt on the desktop", permission);
}

// Removes delivered entries along with the scheduled ones. next_id_ is left alone, so ids handed
// out before are not given out again straight away.
void DesktopNotificationScheduler::CancelAll() {
  if (entries_.empty()) return;
  entries_.clear();
  Save();
}

void DesktopNotificationScheduler::RegisterChannel(const NotificationChannel& channel) {
  auto same = std::find_if(channels_.begin(), channels_.end(),
                           [&](const NotificationChannel& c) { return c.id == channel.id; });
  // Cut before the comparison below: the kept name and description are already cut, so an
  // over-long one compared raw would look changed at every start and cause a write each time.
  NotificationChannel bounded{Bounded(channel.id, kMaxTextBytes, "channel id"),
                              Bounded(channel.name, kMaxTextBytes, "channel name"),
                              Bounded(channel.description, kMaxTextBytes, "channel description"),
                              channel.importance};
  if (same != channels_.end()) {
    // Registered again at every start: unchanged, there is nothing to write.
    if (same->name == bounded.name && same->description == bounded.description &&
        same->importance == bounded.importance) {
      return;
    }
    *same = std::move(bounded);
  } else if (channels_.size() >= kMaxChannels) {
    // The limit stops new channels only; one already known was updated above even when the list is
    // full.
    spdlog::warn("notifications: channel '{}' not registered: {} channels already", channel.id,
                 kMaxChannels);
    return;
  } else {
    channels_.push_back(std::move(bounded));
  }
  Save();
}

// Returns the id of the new entry, or 0 with nothing changed when the channel is not registered.
// Parse refuses ids of 0 and below, so 0 cannot name a loaded entry.
int DesktopNotificationScheduler::Schedule(const LocalNotification& notification,
                                           const std::string& channel_id) {
  bool known = std::any_of(channels_.begin(), channels_.end(),
                           [&](const NotificationChannel& c) { return c.id == channel_id; });
  if (!known) {
    spdlog::warn("notifications: '{}' not scheduled: no channel '{}' is registered",
                 notification.title, channel_id);
    return 0;
  }
  // Delivered entries stay in the list so that Status can still answer for them. When it is full,
  // the entry with the earliest fire time makes room, whatever its status; among equal times it is
  // the one nearest the front.
  if (entries_.size() >= kMaxNotifications) {
    auto first =
        std::min_element(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
          return a.notification.fire_time < b.notification.fire_time;
        });
    spdlog::warn("notifications: {} kept already; '{}' is dropped", kMaxNotifications,
                 first->notification.title);
    entries_.erase(first);
  }
  Entry e;
  e.id = TakeId();
  e.channel_id = channel_id;
  e.notification = notification;
  e.notification.title = Bounded(notification.title, kMaxTextBytes, "title");
  e.notification.text = Bounded(notification.text, kMaxTextBytes, "text");
  entries_.push_back(std::move(e));
  Save();
  // e has been moved from, so the id is read from the list. Save only copies the entries, which
  // leaves the new one at the back.
  return entries_.back().id;
}

int DesktopNotificationScheduler::TakeId() {
  // Ids run up to kMaxId and then start again at 1, skipping any still in use.
  for (;;) {
    int id = next_id_;
    // The counter moves on before the id is tested, so a used id is passed over instead of tried
    // for ever. With next_id_ at 5, id 5 in use and 6 free, the call returns 6 and leaves 7.
    next_id_ = next_id_ >= kMaxId - 1 ? 1 : next_id_ + 1;
    if (Status(id) == NotificationStatus::kUnknown) return id;
  }
}

// kUnknown also means "this id is free" to TakeId and Parse, so no kept entry may carry that
// status.
NotificationStatus DesktopNotificationScheduler::Status(int id) {
  for (const Entry& e : entries_) {
    if (e.id == id) return e.status;
  }
  return NotificationStatus::kUnknown;
}

// Marks what is due as delivered and returns copies in order of fire time. The entries themselves
// stay in the list, and a second call does not return them again.
std::vector<DesktopNotificationScheduler::Entry> DesktopNotificationScheduler::TakeDue(
    UtcTime local_now) {
  std::vector<Entry> due;
  for (Entry& e : entries_) {
    // An entry whose fire time equals local_now is due already.
    if (e.status != NotificationStatus::kScheduled || e.notification.fire_time > local_now)
      continue;
    e.status = NotificationStatus::kDelivered;
    due.push_back(e);
  }
  // Without this, a call that finds nothing due would still write the file.
  if (due.empty()) return due;
  // Stable, so entries with the same fire time keep their order in the list.
  std::stable_sort(due.begin(), due.end(), [](const Entry& a, const Entry& b) {
    return a.notification.fire_time < b.notification.fire_time;
  });
  Save();
  return due;
}

// Has to run before the first TakeDue of a run, or it would swallow notifications that should be
// shown. Missed entries count as delivered from then on, although nobody saw them.
size_t DesktopNotificationScheduler::DropMissed(UtcTime local_now) {
  std::vector<Entry> missed = TakeDue(local_now);
  for (const Entry& e : missed) {
    spdlog::info("notifications: '{}' came due while the app was not running; not shown",
                 e.notification.title);
  }
  return missed.size();
}

namespace {

// The file's text for the scheduler's state.
std::string ToText(const std::vector<NotificationChannel>& channels_in,
                   const std::vector<DesktopNotificationScheduler::Entry>& entries, int next_id) {
  // Made as an array explicitly: a default json value is null, and an empty list written as null
  // would be refused by Parse. This function runs on the writer's thread, so it works on the
  // copies passed in and not on the scheduler.
  nlohmann::json channels = nlohmann::json::array();
  for (const NotificationChannel& c : channels_in) {
    channels.push_back({{"id", c.id},
                        {"name", c.name},
                        {"description", c.description},
                        {"importance", static_cast<int>(c.importance)}});
  }
  nlohmann::json notifications = nlohmann::json::array();
  for (const DesktopNotificationScheduler::Entry& e : entries) {
    notifications.push_back({{"id", e.id},
                             {"channel", e.channel_id},
                             {"title", e.notification.title},
                             {"text", e.notification.text},
                             {"small_icon", e.notification.small_icon},
                             {"large_icon", e.notification.large_icon},
                             {"fire_local_us", e.notification.fire_time.time_since_epoch().count()},
                             {"status", StatusName(e.status)}});
  }
  nlohmann::json doc = {{"format", kFormat},
                        {"next_id", next_id},
                        {"channels", channels},
                        {"notifications", notifications}};
  // With the replace handler, invalid UTF-8 in a title or text becomes a replacement character;
  // the default handler would throw, and nothing could be written.
  std::string text = doc.dump(1, ' ', false, nlohmann::json::error_handler_t::replace);
  text.push_back('\n');
  return text;
}

}  // namespace

// To be called after each change. The lambda owns copies of the lists and shares ownership of the
// seal, so the main state may change again while the writer's thread still works on this version.
void DesktopNotificationScheduler::Save() {
  if (!writer_) return;
  // Kept in memory whatever happens: this run still delivers them, and a failed
  // write (logged by the writer) is tried again with the next change. The text
  // is made, and the file written, on the writer's thread.
  (void)writer_->Hand([channels = channels_, entries = entries_, next_id = next_id_, seal = seal_] {
    return std::optional<std::string>(
        SealedText(seal.get(), kKind, ToText(channels, entries, next_id)));
  });
}

// Returns true only when the file was read well and OpenKeptFile asked for it to be written back.
bool DesktopNotificationScheduler::Load() {
  // Removes what an interrupted write left behind, and checks the seal.
  Result<std::optional<KeptText>> text = OpenKeptFile(file_, kKind, seal_.get());
  // Nothing scheduled yet, or a file that failed its seal (set aside).
  if (text.ok() && !text.value()) return false;
  std::string problem;
  if (!text.ok()) {
    problem = text.error().message;
  } else {
    // Parse turns off exceptions for bad syntax only. A "format" holding a string still throws,
    // since value() cannot convert it to a number.
    try {
      problem = Parse((*text)->body);
    } catch (const std::exception& e) {
      // A value of the wrong type somewhere in the file.
      problem = e.what();
    }
  }
  if (problem.empty()) return (*text)->write_back;
  // Parse fills the members directly, so whatever it had read before failing is thrown away here.
  channels_.clear();
  entries_.clear();
  next_id_ = 1;
  // The next Save writes to this same path, so the damaged file is moved out of the way first.
  auto aside = SetAside(file_);
  spdlog::warn(
      "notification file {} is damaged ({}); {}, starting empty", file_.string(), problem,
      aside ? "set aside as " + aside->string() : "not set aside: " + aside.error().message);
  return false;
}

// Returns an empty string on success, else the reason the whole file is refused. A single bad
// channel or notification does not refuse the file; it is skipped and counted.
std::string DesktopNotificationScheduler::Parse(const std::string& text) {
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return "not valid JSON";
  // A missing key gives null here, which fails the type test like any wrong value. The object test
  // must stay first, because value() throws on anything else.
  if (!doc.is_object() || doc.value("format", 0) != kFormat ||
      !doc.value("next_id", nlohmann::json()).is_number_integer() ||
      !doc.value("channels", nlohmann::json()).is_array() ||
      !doc.value("notifications", nlohmann::json()).is_array()) {
    return "not a notification file of this version";
  }
  auto text_of = [](const nlohmann::json& j, const char* key) -> std::optional<std::string> {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return Bounded(it->get<std::string>(), kMaxTextBytes, key);
  };
  size_t skipped = 0;
  for (const nlohmann::json& c : doc["channels"]) {
    // Each lookup runs only if the one before it succeeded, so a description implies that id and
    // name are there too.
    auto id = c.is_object() ? text_of(c, "id") : std::nullopt;
    auto name = id ? text_of(c, "name") : std::nullopt;
    auto description = name ? text_of(c, "description") : std::nullopt;
    auto importance = c.is_object() ? c.value("importance", nlohmann::json()) : nlohmann::json();
    // Compared as 64-bit before the narrowing below: 4294967299 cast to int first would turn into
    // 3.
    bool good = description && importance.is_number_integer() && importance.get<int64_t>() >= 0 &&
                importance.get<int64_t>() <= static_cast<int>(NotificationImportance::kHigh) &&
                channels_.size() < kMaxChannels;
    // The skipped channel is gone for good at the next Save, which writes the file anew from
    // memory.
    if (!good) {
      ++skipped;
      continue;
    }
    channels_.push_back(
        {*id, *name, *description, static_cast<NotificationImportance>(importance.get<int>())});
  }
  int64_t highest = 0;
  for (const nlohmann::json& n : doc["notifications"]) {
    auto channel = n.is_object() ? text_of(n, "channel") : std::nullopt;
    auto title = channel ? text_of(n, "title") : std::nullopt;
    auto body = title ? text_of(n, "text") : std::nullopt;
    auto small = body ? text_of(n, "small_icon") : std::nullopt;
    auto large = small ? text_of(n, "large_icon") : std::nullopt;
    // The same chain as for channels: a status means all the texts before it were found.
    auto status = large ? text_of(n, "status") : std::nullopt;
    auto id = status ? n.value("id", nlohmann::json()) : nlohmann::json();
    auto fire = status ? n.value("fire_local_us", nlohmann::json()) : nlohmann::json();
    bool good = status && (*status == "scheduled" || *status == "delivered") &&
                id.is_number_integer() && id.get<int64_t>() > 0 && id.get<int64_t>() < kMaxId &&
                fire.is_number_integer() && entries_.size() < kMaxNotifications &&
                // An id read already: a status asked by id must find one entry.
                Status(static_cast<int>(id.get<int64_t>())) == NotificationStatus::kUnknown;
    if (!good) {
      ++skipped;
      continue;
    }
    Entry e;
    e.id = id.get<int>();
    e.channel_id = *channel;
    e.notification = {*title, *body, *small, *large,
                      UtcTime(std::chrono::microseconds(fire.get<int64_t>()))};
    e.status =
        *status == "scheduled" ? NotificationStatus::kScheduled : NotificationStatus::kDelivered;
    // Only accepted entries count. If the file says next_id 3 but holds ids 2 and 7, highest ends
    // at 7 and numbering goes on from 8.
    highest = std::max<int64_t>(highest, e.id);
    entries_.push_back(std::move(e));
  }
  // Ids stay unique even if the counter in the file was behind its entries.
  int64_t next = std::max<int64_t>(doc["next_id"].get<int64_t>(), highest + 1);
  next_id_ = static_cast<int>(std::clamp<int64_t>(next, 1, kMaxId));
  if (skipped)
    spdlog::warn("notification file {}: {} malformed entries skipped", file_.string(), skipped);
  return "";
}

}  // namespace pd::platform
