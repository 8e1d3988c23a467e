/*
 * Builds an engine on a virtual clock with fake web, notification, push and link services, then
 * steps it by hand. The constructor fills one bundle of services, keeps raw pointers to the fakes
 * and moves the bundle into the engine, which must therefore outlive any use of those pointers.
 * Every stepping method ends in RunFrame, so time moves only when a test asks for it. Get, TextOf
 * and Type look elements up afresh by name and record a miss as a test failure without stopping
 * the test.
 */
#include "support/harness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>

namespace pd::testing {

platform::UtcTime MakeUtc(int year, int month, int day, int hour, int minute, double second) {
  using namespace std::chrono;
  sys_days d =
      year_month_day{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                     std::chrono::day{static_cast<unsigned>(day)}};
  // The date is widened to microseconds before the time of day is added, so fractions of a second
  // survive: 1.5 adds 1,500,000 microseconds. Anything finer is cut off by the cast.
  auto t = time_point_cast<microseconds>(d) + hours(hour) + minutes(minute) +
           microseconds(static_cast<long long>(second * 1e6));
  return t;
}

std::filesystem::path MakeTempDir(const std::string& prefix) {
  std::random_device rd;
  auto base = std::filesystem::temp_directory_path();
  for (int i = 0; i < 100; ++i) {
    auto p = base / (prefix + "-" + std::to_string(rd()));
    // False means the folder was already there, perhaps from another run, so a new number is
    // tried; other errors throw.
    if (std::filesystem::create_directory(p)) return p;
  }
  throw std::runtime_error("cannot make a temporary folder");
}

std::string ReadFileText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

Harness::Harness(HarnessOptions options) {
  data_dir_ = options.data_dir;
  if (data_dir_.empty()) {
    data_dir_ = MakeTempDir("prizedraw-test");
    owns_data_dir_ = true;
  }
  platform::EngineServices s;
  s.settings.data_dir = data_dir_;
  s.settings.assets_dir = options.assets_dir.empty()
                              ? std::filesystem::path(PRIZEDRAW_TEST_ASSETS_DIR)
                              : options.assets_dir;
  // The raw pointer is taken before the move, since the unique_ptr is null afterwards. The same
  // holds for each fake below.
  auto time = std::make_unique<platform::VirtualTimeSource>(options.start);
  time_ = time.get();
  s.time = std::move(time);
  auto web = std::make_unique<FakeWebTransport>();
  web_ = web.get();
  s.web = std::move(web);
  auto notifications = std::make_unique<FakeNotificationScheduler>();
  notifications_ = notifications.get();
  s.notifications = std::move(notifications);
  auto push = std::make_unique<FakePushService>();
  push_ = push.get();
  s.push = std::move(push);
  auto links = std::make_unique<RecordingLinks>();
  links_ = links.get();
  s.links = std::move(links);
  if (options.persistent_stores) {
    s.prefs = std::make_unique<platform::Preferences>(data_dir_ / "prefs.json");
    s.secure = std::make_unique<platform::SecureStore>(data_dir_);
    // The desktop's stand-in for the Android secure id, kept in the data folder.
    s.device = platform::MakeInstallDeviceIdentity(data_dir_);
  }
  if (options.customise) {
    options.customise(s);
    if (s.web.get() != web_) web_ = nullptr;  // replaced: web() has no fake to give
  }
  engine_ = std::make_unique<platform::Engine>(std::move(s));
}

Harness::~Harness() {
  // The engine goes before the folder its stores were given. A folder named by the caller is left
  // in place, and the error_code form keeps a failed removal from throwing out of the destructor.
  engine_.reset();
  if (owns_data_dir_) {
    std::error_code ec;
    std::filesystem::remove_all(data_dir_, ec);
  }
}

void Harness::RunFrame(double dt) {
  time_->Advance(dt);
  engine_->RunIteration();
}

void Harness::RunFrames(int n, double dt) {
  for (int i = 0; i < n; ++i) RunFrame(dt);
}

void Harness::RunFor(double seconds, double dt) {
  // Rounds to the nearest whole number of frames: 1 s in steps of 0.3 s gives 3.83, cut to 3
  // frames, so 0.9 s pass.
  int n = static_cast<int>(seconds / dt + 0.5);
  RunFrames(n, dt);
}

platform::Element& Harness::Get(const std::string& name) {
  platform::Element* e = engine_->Find(name);
  if (!e) {
    ADD_FAILURE() << "no active element named '" << name << "'";
    // ADD_FAILURE lets the test run on, so the caller still needs a valid reference. This one
    // element serves all misses, and changes made to it stay.
    static platform::Element missing("missing");
    return missing;
  }
  return *e;
}

std::string Harness::TextOf(const std::string& name) {
  platform::Element& e = Get(name);
  if (!e.text) {
    ADD_FAILURE() << "element '" << name << "' has no text";
    return "";
  }
  return e.text->text;
}

void Harness::Type(const std::string& field, const std::string& text) {
  platform::Element& e = Get(field);
  if (!e.input) {
    ADD_FAILURE() << "element '" << field << "' is not an input field";
    return;
  }
  e.input->text = text;
}

bool Harness::Click(const std::string& name) {
  // Unlike Get, this records no failure for a missing name; the caller has to check the result.
  return engine_->Click(engine_->Find(name));
}

}  // namespace pd::testing
