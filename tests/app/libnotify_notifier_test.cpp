// The window's desktop notifications: with no session bus to reach a
// notification service, every notification comes back unshown (for the app's
// toast), promptly and without blocking the caller; with one, on a private
// session bus of the test's own, the service receives the title, the text and
// the icons.
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/libnotify_notifier.h"
#include "support/harness.h"

extern char** environ;

namespace pd::app {
namespace {

// Sets an environment variable for the scope of a test and restores it after.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(LibnotifyNotifier, WithoutASessionBusEveryNotificationComesBackForTheToast) {
  for (const char* bus : {static_cast<const char*>(nullptr), ""}) {
    SCOPED_TRACE(bus ? "empty bus address" : "no bus address");
    ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", bus);
    auto notifier = MakeLibnotifyNotifier(PRIZEDRAW_TEST_ASSETS_DIR "/images");
    auto start = std::chrono::steady_clock::now();
    notifier->Show({"Feeling lucky? \xF0\x9F\x8D\x80", "Your daily free entry is waiting for you.",
                    "icon", "logo"});
    notifier->Show({"second", "text", "icon", "logo"});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100))
        << "Show blocked";
    std::vector<platform::ShownNotification> back;
    auto deadline = start + std::chrono::seconds(5);
    while (back.size() < 2 && std::chrono::steady_clock::now() < deadline) {
      for (auto& n : notifier->TakeUnshown()) back.push_back(std::move(n));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].title, "Feeling lucky? \xF0\x9F\x8D\x80");
    EXPECT_EQ(back[1].title, "second");
  }
}

// A notification service on a private session bus: a dbus-daemon of the test's
// own, and an object that answers as the desktop's service does and keeps what
// it was asked to show.
class FakeNotificationService {
 public:
  struct Shown {
    std::string summary, body, app_icon, image_path;
  };

  FakeNotificationService() {
    dir_ = pd::testing::MakeTempDir("pd-bus");
    address_ = "unix:path=" + (dir_ / "bus").string();
    std::string address_arg = "--address=" + address_;
    const char* argv[] = {"dbus-daemon", "--session", "--nofork", address_arg.c_str(), nullptr};
    if (::posix_spawnp(&daemon_, "dbus-daemon", nullptr, nullptr, const_cast<char**>(argv),
                       environ) != 0) {
      daemon_ = 0;
      return;
    }
    for (int i = 0; i < 500 && !std::filesystem::exists(dir_ / "bus"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      Serve();
      g_main_loop_run(loop_);
      if (connection_) g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_main_context_pop_thread_default(context_);
    });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!ready_ && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  ~FakeNotificationService() {
    if (loop_) {
      g_main_loop_quit(loop_);
      if (thread_.joinable()) thread_.join();
      if (connection_) g_object_unref(connection_);
      if (node_) g_dbus_node_info_unref(node_);
      g_main_loop_unref(loop_);
      g_main_context_unref(context_);
    }
    if (daemon_ > 0) {
      ::kill(daemon_, SIGTERM);
      ::waitpid(daemon_, nullptr, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  bool ready() const { return ready_; }
  const std::string& address() const { return address_; }
  std::vector<Shown> shown() {
    std::lock_guard lock(mu_);
    return shown_;
  }

 private:
  static constexpr const char* kInterface = R"(<node>
  <interface name='org.freedesktop.Notifications'>
    <method name='GetCapabilities'><arg type='as' direction='out'/></method>
    <method name='Notify'>
      <arg type='s' direction='in'/><arg type='u' direction='in'/><arg type='s' direction='in'/>
      <arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='as' direction='in'/>
      <arg type='a{sv}' direction='in'/><arg type='i' direction='in'/><arg type='u' direction='out'/>
    </method>
    <method name='CloseNotification'><arg type='u' direction='in'/></method>
    <method name='GetServerInformation'>
      <arg type='s' direction='out'/><arg type='s' direction='out'/><arg type='s' direction='out'/>
      <arg type='s' direction='out'/>
    </method>
  </interface>
</node>)";

  void Serve() {
    connection_ = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!connection_) return;
    node_ = g_dbus_node_info_new_for_xml(kInterface, nullptr);
    static const GDBusInterfaceVTable vtable{&FakeNotificationService::Call, nullptr, nullptr, {}};
    g_dbus_connection_register_object(connection_, "/org/freedesktop/Notifications",
                                      node_->interfaces[0], &vtable, this, nullptr, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", 0u), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply) {
      g_variant_unref(reply);
      ready_ = true;
    }
  }

  static void Call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                   GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self_ptr) {
    auto* self = static_cast<FakeNotificationService*>(self_ptr);
    std::string m = method;
    if (m == "GetServerInformation") {
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(ssss)", "fake-notifyd", "test", "1", "1.2"));
    } else if (m == "GetCapabilities") {
      const gchar* caps[] = {"body", nullptr};
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
    } else if (m == "Notify") {
      const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
      guint32 replaces = 0;
      gint32 timeout = 0;
      GVariant* actions = nullptr;
      GVariant* hints = nullptr;
      g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body,
                    &actions, &hints, &timeout);
      const gchar* image = nullptr;
      g_variant_lookup(hints, "image-path", "&s", &image);
      {
        std::lock_guard lock(self->mu_);
        self->shown_.push_back({summary, body, icon, image ? image : ""});
      }
      g_variant_unref(actions);
      g_variant_unref(hints);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1u));
    } else {
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  std::filesystem::path dir_;
  std::string address_;
  pid_t daemon_ = 0;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  std::thread thread_;
  std::atomic<bool> ready_{false};
  std::mutex mu_;
  std::vector<Shown> shown_;
};

TEST(LibnotifyNotifier, ARunningServiceShowsTheTextsAndThePackagedIcons) {
  FakeNotificationService service;
  if (!service.ready()) GTEST_SKIP() << "no dbus-daemon to run a private session bus";
  ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", service.address().c_str());
  const std::filesystem::path images = PRIZEDRAW_TEST_ASSETS_DIR "/images";
  {
    auto notifier = MakeLibnotifyNotifier(images);
    notifier->Show(
        {"Dive back in now! \xF0\x9F\xA4\xBF", "It\xE2\x80\x99s been a while!", "icon", "logo"});
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (service.shown().empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(notifier->TakeUnshown().empty());
  }
  auto shown = service.shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].summary, "Dive back in now! \xF0\x9F\xA4\xBF");
  EXPECT_EQ(shown[0].body, "It\xE2\x80\x99s been a while!");
  EXPECT_EQ(shown[0].app_icon, std::filesystem::absolute(images / "icon.png").string());
  EXPECT_EQ(shown[0].image_path, std::filesystem::absolute(images / "logo.png").string());
}

}  // namespace
}  // namespace pd::app
