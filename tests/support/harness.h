// Loads scenes headless on a virtual clock and steps the loop by hand.
//
//   Harness h;                       // engine with fakes (web, notifications, push,
//                                    // links) on a virtual clock
//   h.engine().LoadSceneNow("Titlescreen");
//   h.RunFrames(3);                  // three iterations of 1/45 s
//   h.web().Queue(FakeReply::Body("response:loginSuccessFul|..."));
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/engine.h"
#include "support/fake_notifications.h"
#include "support/fake_web.h"

namespace pd::testing {

// Starts at 2026-12-22 10:00:00 UTC unless told otherwise.
platform::UtcTime MakeUtc(int year, int month, int day, int hour, int minute, double second = 0);

struct HarnessOptions {
  platform::UtcTime start = MakeUtc(2026, 12, 22, 10, 0, 0);
  // Data folder for preferences and secure store; empty: a fresh temporary one.
  std::filesystem::path data_dir;
  // Preferences, secure store and install id kept in the data folder; false:
  // in-memory stores and the engine's default device (no "android_id").
  bool persistent_stores = true;
  // Scenes and prefabs; empty: the project's assets/.
  std::filesystem::path assets_dir;
  // Runs on the services before the engine is made: a test may put in a real
  // transport or other services (the fake web transport is then not used).
  std::function<void(platform::EngineServices&)> customise;
};

class Harness {
 public:
  explicit Harness(HarnessOptions options = {});
  ~Harness();

  platform::Engine& engine() { return *engine_; }
  // The fake transport; not there when `customise` put in another.
  FakeWebTransport& web() { return *web_; }
  FakeNotificationScheduler& notifications() { return *notifications_; }
  FakePushService& push() { return *push_; }
  RecordingLinks& links() { return *links_; }
  platform::VirtualTimeSource& time() { return *time_; }
  const std::filesystem::path& data_dir() const { return data_dir_; }

  // One loop iteration after advancing the virtual clock by `dt` seconds.
  void RunFrame(double dt = 1.0 / 60.0);
  void RunFrames(int n, double dt = 1.0 / 60.0);
  // Runs iterations of `dt` until `pred` holds or `max_frames` pass; returns pred().
  template <class Pred>
  bool RunUntil(Pred pred, int max_frames = 600, double dt = 1.0 / 60.0) {
    for (int i = 0; i < max_frames; ++i) {
      if (pred()) return true;
      RunFrame(dt);
    }
    return pred();
  }
  // Advances time by `seconds` in frames of `dt`.
  void RunFor(double seconds, double dt = 1.0 / 60.0);

  // Element by name (active only); fails the current test when absent.
  platform::Element& Get(const std::string& name);
  // Text of a named element's text facet ("" and a test failure when absent).
  std::string TextOf(const std::string& name);
  // Types into an input field.
  void Type(const std::string& field, const std::string& text);
  bool Click(const std::string& name);

 private:
  std::filesystem::path data_dir_;
  bool owns_data_dir_ = false;
  FakeWebTransport* web_ = nullptr;
  FakeNotificationScheduler* notifications_ = nullptr;
  FakePushService* push_ = nullptr;
  RecordingLinks* links_ = nullptr;
  platform::VirtualTimeSource* time_ = nullptr;
  std::unique_ptr<platform::Engine> engine_;
};

// A fresh empty temporary folder, removed by the caller.
std::filesystem::path MakeTempDir(const std::string& prefix);

// The whole content of a file ("" when it cannot be read).
std::string ReadFileText(const std::filesystem::path& file);

}  // namespace pd::testing
