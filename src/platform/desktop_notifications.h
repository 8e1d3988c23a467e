// The desktop's stand-ins for the phone's notification services: a local
// notification scheduler that keeps its channels and notifications in a file of
// the user's data folder, and a simulated push SDK. Showing what comes due is
// NotificationDelivery's job (notification_delivery.h).
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/background_writer.h"
#include "platform/file_seal.h"
#include "platform/local_notifications.h"

namespace pd::platform {

class DesktopNotificationScheduler final : public LocalNotificationScheduler {
 public:
  // At most this many notifications are kept; scheduling one more drops the one
  // that fires first (logged).
  static constexpr size_t kMaxNotifications = 64;
  static constexpr size_t kMaxChannels = 16;
  // Longer titles and texts are cut at a character boundary (logged).
  static constexpr size_t kMaxTextBytes = 1024;

  struct Entry {
    int id = 0;
    std::string channel_id;
    LocalNotification notification;
    NotificationStatus status = NotificationStatus::kScheduled;
  };

  // Loads the entries kept in `file` (an empty path keeps them in memory only),
  // sealed with `seal` when one is given (file_seal.h; an unsealed file of an
  // earlier version is read once and written back sealed). A file that cannot
  // be read back, or fails its seal, is set aside as "<file>.damaged" and the
  // scheduler starts empty, with a warning. Every change is handed to a writer
  // thread, which writes the newest state atomically (temporary file, flush,
  // rename), so that scheduling costs the main thread no disk wait.
  explicit DesktopNotificationScheduler(std::filesystem::path file = {},
                                        std::shared_ptr<FileSeal> seal = nullptr);
  // Writes whatever change was made before it goes.
  ~DesktopNotificationScheduler() override;
  // Waits until every change made so far is in the file; false when the newest
  // write failed (logged).
  Result<void> Flush() override;

  void RequestPermission(const std::string& permission) override;
  void CancelAll() override;
  void RegisterChannel(const NotificationChannel& channel) override;
  int Schedule(const LocalNotification& notification, const std::string& channel_id) override;
  NotificationStatus Status(int id) override;

  // The scheduled notifications whose fire time is at or before `local_now`,
  // earliest first; they are marked delivered.
  std::vector<Entry> TakeDue(UtcTime local_now);
  // Marks delivered, without handing them out, the notifications that came due
  // before `local_now` while no app ran to show them: the player is back, and a
  // reminder to come back would be stale. Returns how many. Call once at start.
  size_t DropMissed(UtcTime local_now);

  const std::vector<Entry>& entries() const { return entries_; }
  const std::vector<NotificationChannel>& channels() const { return channels_; }
  const std::filesystem::path& file() const { return file_; }
  // Whether RequestPermission was called in this run.
  bool permission_requested() const { return permission_requested_; }

 private:
  static constexpr int kMaxId = 1 << 30;

  // True when the file read must be written again (it had no seal yet).
  bool Load();
  // Reads the file's content into the (empty) scheduler; the problem, or "" when
  // the content was good. May throw for a value of an unexpected type.
  std::string Parse(const std::string& text);
  void Save();
  int TakeId();

  std::filesystem::path file_;
  std::shared_ptr<FileSeal> seal_;
  std::vector<NotificationChannel> channels_;
  std::vector<Entry> entries_;
  int next_id_ = 1;
  bool permission_requested_ = false;
  std::unique_ptr<BackgroundFileWriter> writer_;
};

// The simulated push SDK of the desktop build: it checks the app id's form and
// registers once; no push message ever arrives. A second initialisation of the
// same service fails with "already initialised", as the phone SDK's does.
std::unique_ptr<PushService> MakeSimulatedPushService();

// Whether `app_id` is a GUID text: hexadecimal groups of 8, 4, 4, 4 and 12
// characters separated by '-'.
bool IsPushAppId(const std::string& app_id);

}  // namespace pd::platform
