// Scriptable fakes of the notification services and a recording link opener:
// they keep what the client asked for, for the test to look at.
#pragma once

#include <algorithm>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/local_notifications.h"
#include "platform/platform_services.h"

namespace pd::testing {

class FakeNotificationScheduler final : public platform::LocalNotificationScheduler {
 public:
  struct Scheduled {
    int id = 0;
    std::string channel_id;
    platform::LocalNotification notification;
  };

  void RequestPermission(const std::string& permission) override {
    permissions.push_back(permission);
  }
  void CancelAll() override {
    ++cancel_all_calls;
    scheduled.clear();
  }
  void RegisterChannel(const platform::NotificationChannel& channel) override {
    channels[channel.id] = channel;
    ++channel_registrations;
  }
  int Schedule(const platform::LocalNotification& n, const std::string& channel_id) override {
    if (!channels.count(channel_id)) return 0;
    scheduled.push_back({next_id_, channel_id, n});
    return next_id_++;
  }
  platform::NotificationStatus Status(int id) override {
    if (status_answer) return *status_answer;
    bool live = std::any_of(scheduled.begin(), scheduled.end(),
                            [&](const Scheduled& s) { return s.id == id; });
    return live ? platform::NotificationStatus::kScheduled : platform::NotificationStatus::kUnknown;
  }

  // The notifications scheduled on `channel_id`.
  std::vector<Scheduled> On(const std::string& channel_id) const {
    std::vector<Scheduled> out;
    for (const Scheduled& s : scheduled) {
      if (s.channel_id == channel_id) out.push_back(s);
    }
    return out;
  }

  // Scripted: the answer of every Status call; nullopt answers from what is kept.
  std::optional<platform::NotificationStatus> status_answer;
  std::vector<std::string> permissions;
  std::map<std::string, platform::NotificationChannel> channels;
  std::vector<Scheduled> scheduled;
  int cancel_all_calls = 0;
  int channel_registrations = 0;

 private:
  int next_id_ = 1;
};

class FakePushService final : public platform::PushService {
 public:
  Result<void> Initialize(const std::string& app_id) override {
    app_ids.push_back(app_id);
    if (throws) throw std::runtime_error("push SDK exploded");
    return answer;
  }
  // Scripted: what Initialize answers, and whether it throws instead.
  Result<void> answer = Ok();
  bool throws = false;
  std::vector<std::string> app_ids;
};

// Records every link it is asked to open; answers as the real opener would
// (true for an http or https link).
class RecordingLinks final : public platform::LinkOpener {
 public:
  bool Open(const std::string& url) override {
    opened.push_back(url);
    return !no_browser && platform::IsOpenableLink(url);
  }
  std::vector<std::string> opened;
  bool no_browser = false;  // true: every link fails to open, as without a browser
};

}  // namespace pd::testing
