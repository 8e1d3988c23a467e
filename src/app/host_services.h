// Builds the engine's services for the two hosts from the command line: the real
// web transport, stores in the data folder, the system link opener and so on.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "app/options.h"
#include "base/result.h"
#include "platform/desktop_notifications.h"
#include "platform/engine.h"

namespace pd::app {

// The real transport with a count of the posts started, so that a script can check
// that a refused form sent nothing. Logs each post's address, never its fields
// (they hold passwords and session tokens).
class CountingTransport final : public platform::WebTransport {
 public:
  explicit CountingTransport(std::unique_ptr<platform::WebTransport> inner)
      : inner_(std::move(inner)) {}
  uint64_t Post(platform::WebRequest request, Callback done) override;
  void Cancel(uint64_t id) override { inner_->Cancel(id); }
  void Pump() override { inner_->Pump(); }
  size_t in_flight() const override { return inner_->in_flight(); }
  void KeepWarm(const std::string& url, bool on) override { inner_->KeepWarm(url, on); }
  int posts() const { return posts_; }

 private:
  std::unique_ptr<platform::WebTransport> inner_;
  int posts_ = 0;
};

// The system clocks shifted so that UTC starts at a chosen instant and runs on.
class ShiftedSystemTimeSource final : public platform::TimeSource {
 public:
  explicit ShiftedSystemTimeSource(platform::UtcTime start);
  double monotonic_seconds() override { return system_.monotonic_seconds(); }
  platform::UtcTime utc_now() override;
  int local_offset_seconds(platform::UtcTime utc) override {
    return system_.local_offset_seconds(utc);
  }
  void sleep_for(double seconds) override { system_.sleep_for(seconds); }

 private:
  platform::SystemTimeSource system_;
  std::chrono::microseconds shift_;
};

struct HostServices {
  platform::EngineServices services;
  platform::VirtualTimeSource* virtual_time = nullptr;  // headless only; owned by services
  CountingTransport* web = nullptr;                     // owned by services
  platform::DesktopNotificationScheduler* notifications = nullptr;  // owned by services
  std::filesystem::path data_dir;
  bool data_dir_is_temporary = false;  // made for this run; the host removes it
};

enum class HostKind { kWindow, kHeadless };

// Makes the data folder, starts logging and builds the services. Fails, with the
// reason, when the data folder cannot be made. Without --data-dir the window
// uses the player's own folder (remembered credentials survive restarts), while a
// headless run gets a fresh temporary one, so that scripts never share
// preferences with the player or with each other unless asked.
Result<HostServices> BuildHostServices(const Options& options, HostKind kind);

}  // namespace pd::app
