// The window's desktop notifications: with no session bus to reach a
// notification service, every notification comes back unshown (for the app's
// toast); a bus that never answers does not hold up the caller; with a service,
// on a private session bus of the test's own, the service receives the title,
// the text and the icons.
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/libnotify_notifier.h"
#include "support/harness.h"
#include "support/wait.h"

// POSIX leaves the declaration of environ to the program. It is handed to posix_spawnp below so
// the daemon starts with the test's own environment.
extern char** environ;

namespace pd::app {
namespace {

// Sets an environment variable for the scope of a test and restores it after.
class ScopedEnv {
 public:
  // The old value is copied before setenv runs, because changing the environment may invalidate
  // the pointer getenv returned. A null value removes the variable, while "" sets it to an empty
  // string; the first test needs both.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  // Puts back exactly what was there: a variable that did not exist is removed again, not left
  // behind as an empty one.
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive this object; the callers pass string
  // literals.
  const char* name_;
  // No value means the variable was not set, which is different from set but empty.
  std::optional<std::string> old_;
};

TEST(LibnotifyNotifier, WithoutASessionBusEveryNotificationComesBackForTheToast) {
  // The cast gives both list items the same type; a bare nullptr next to "" would leave the list's
  // element type undeducible.
  for (const char* bus : {static_cast<const char*>(nullptr), ""}) {
    SCOPED_TRACE(bus ? "empty bus address" : "no bus address");
    // Declared before the notifier, so it is destroyed after it: the variable keeps this value for
    // the notifier's whole life.
    ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", bus);
    auto notifier = MakeLibnotifyNotifier(PRIZEDRAW_TEST_ASSETS_DIR "/images");
    notifier->Show({"Feeling lucky? \xF0\x9F\x8D\x80", "Your daily free entry is waiting for you.",
                    "icon", "logo"});
    notifier->Show({"second", "text", "icon", "logo"});
    std::vector<platform::ShownNotification> back;
    // The two notifications may come back in separate calls, so each poll adds what it took to the
    // list. The result of the wait is ignored because the size check below reports a timeout.
    pd::testing::WaitUntil([&] {
      for (auto& n : notifier->TakeUnshown()) back.push_back(std::move(n));
      return back.size() >= 2;
    });
    // Stops the test here on a wrong count, since the lines below index both elements.
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].title, "Feeling lucky? \xF0\x9F\x8D\x80");
    EXPECT_EQ(back[1].title, "second");
  }
}

// A session bus that takes the connection and never says a word: the notifier's
// thread waits on it for as long as it stays, while Show returns all the same.
// Once the bus goes away, the notifications come back for the toast.
TEST(LibnotifyNotifier, ShowDoesNotWaitForASilentBus) {
  const std::filesystem::path dir = pd::testing::MakeTempDir("pd-silent-bus");
  const std::string path = (dir / "bus").string();
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un at{};
  at.sun_family = AF_UNIX;
  // Strictly less, because sun_path is a fixed array and the copy below takes size() + 1 bytes to
  // include the terminating zero.
  ASSERT_LT(path.size(), sizeof at.sun_path);
  std::memcpy(at.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  // The kernel completes a client's connect as soon as there is room in the backlog, without an
  // accept. The client is therefore connected and then waits for an answer that does not come.
  ASSERT_EQ(::listen(listener, 8), 0);  // and never accepts
  {
    ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + path).c_str());
    auto notifier = MakeLibnotifyNotifier(PRIZEDRAW_TEST_ASSETS_DIR "/images");
    // Runs on a thread of its own so that a Show that blocks makes the timed wait below fail
    // instead of hanging the test there.
    auto shown = std::async(std::launch::async, [&] {
      notifier->Show({"first", "text", "icon", "logo"});
      notifier->Show({"second", "text", "icon", "logo"});
    });
    const bool returned = shown.wait_for(pd::testing::kPatience) == std::future_status::ready;
    // The notifier's thread is at the bus: its connection waits to be taken.
    const bool waiting_at_the_bus = pd::testing::WaitUntil([&] {
      // A listening socket polls as readable while a connection waits to be accepted. The zero
      // timeout makes this a plain look, repeated by WaitUntil.
      pollfd p{listener, POLLIN, 0};
      return ::poll(&p, 1, 0) == 1;
    });
    EXPECT_TRUE(returned) << "Show waited for the bus";
    EXPECT_TRUE(waiting_at_the_bus);
    EXPECT_TRUE(notifier->TakeUnshown().empty()) << "the bus has not answered yet";
    ::close(listener);  // the bus goes: the connection waiting on it fails
    // Marks the descriptor as closed, so the cleanup at the end does not close the same number a
    // second time.
    listener = -1;
    // Has to follow the close: a Show stuck on the bus could only finish once the bus is gone.
    shown.wait();
    std::vector<platform::ShownNotification> back;
    pd::testing::WaitUntil([&] {
      for (auto& n : notifier->TakeUnshown()) back.push_back(std::move(n));
      return back.size() >= 2;
    });
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].title, "first");
    EXPECT_EQ(back[1].title, "second");
  }
  if (listener >= 0) ::close(listener);
  // With an error_code, remove_all reports a failure there instead of throwing, so leftovers do
  // not fail the test.
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

// A notification service on a private session bus: a dbus-daemon of the test's
// own, and an object that answers as the desktop's service does and keeps what
// it was asked to show.
class FakeNotificationService {
 public:
  // One Notify call as received. The field image_path comes from the "image-path" hint and is
  // empty when the call carried none.
  struct Shown {
    std::string summary, body, app_icon, image_path;
  };

  // Starts the daemon, waits for its socket file, then starts the thread that connects and serves.
  // It returns when the service is ready or the wait gives up, so a test must ask ready() before
  // relying on it.
  FakeNotificationService() {
    dir_ = pd::testing::MakeTempDir("pd-bus");
    address_ = "unix:path=" + (dir_ / "bus").string();
    // A named local, because argv keeps a pointer into it until the spawn is done.
    std::string address_arg = "--address=" + address_;
    // With --nofork the daemon stays the very process that was spawned, so the destructor can
    // signal and reap it by this pid.
    const char* argv[] = {"dbus-daemon", "--session", "--nofork", address_arg.c_str(), nullptr};
    // posix_spawnp returns an error number, not -1. On failure daemon_ stays 0 and loop_ null,
    // which makes the destructor skip both parts of its teardown.
    if (::posix_spawnp(&daemon_, "dbus-daemon", nullptr, nullptr, const_cast<char**>(argv),
                       environ) != 0) {
      daemon_ = 0;
      return;
    }
    // The socket file shows that the daemon has bound its address; a connection tried before that
    // would fail.
    pd::testing::WaitUntil([&] { return std::filesystem::exists(dir_ / "bus"); },
                           pd::testing::kPatience, std::chrono::milliseconds(10));
    // A private context, run by the service's thread alone, so calls are answered while the test's
    // thread is busy waiting.
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    thread_ = std::thread([this] {
      // Must come before Serve: GDBus delivers calls for an object to the context that was the
      // thread's default when the object was registered.
      g_main_context_push_thread_default(context_);
      Serve();
      g_main_loop_run(loop_);
      if (connection_) g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_main_context_pop_thread_default(context_);
    });
    pd::testing::WaitUntil([&] { return ready_.load(); });
  }

  // The thread is joined before anything is released, since it uses the loop, the context and the
  // connection until it ends.
  ~FakeNotificationService() {
    if (loop_) {
      g_main_loop_quit(loop_);
      if (thread_.joinable()) thread_.join();
      if (connection_) g_object_unref(connection_);
      if (node_) g_dbus_node_info_unref(node_);
      g_main_loop_unref(loop_);
      g_main_context_unref(context_);
    }
    // Waiting after the signal reaps the child and ensures the daemon is gone before its folder is
    // removed.
    if (daemon_ > 0) {
      ::kill(daemon_, SIGTERM);
      ::waitpid(daemon_, nullptr, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // False when the daemon could not be started, the connection failed, or the request for the name
  // got no reply.
  bool ready() const { return ready_; }
  const std::string& address() const { return address_; }
  // Returns a copy made under the lock, because Call appends from the service's thread while the
  // test polls.
  std::vector<Shown> shown() {
    std::lock_guard lock(mu_);
    return shown_;
  }

 private:
  // GDBus checks incoming arguments against these signatures, so Notify here must agree with the
  // format string that Call unpacks it with: susssasa{sv}i in, u out.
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
    // MESSAGE_BUS_CONNECTION makes GDBus send the Hello a bus expects before any other message.
    connection_ = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!connection_) return;
    node_ = g_dbus_node_info_new_for_xml(kInterface, nullptr);
    static const GDBusInterfaceVTable vtable{&FakeNotificationService::Call, nullptr, nullptr, {}};
    // The object is registered before the name is requested, so whoever finds the name on the bus
    // also finds the object behind it. The pointer to this comes back to Call as self_ptr.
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

  // Runs on the service's thread, from its main loop. Each branch must answer the invocation, or
  // the caller would wait until its own timeout.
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
      // The &s strings are borrowed from parameters and are not freed, while the two @ values are
      // new references, released below.
      g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body,
                    &actions, &hints, &timeout);
      const gchar* image = nullptr;
      // Leaves image null when the hint is absent or not a string. The pointer borrows from hints,
      // so it is copied into shown_ before hints is released.
      g_variant_lookup(hints, "image-path", "&s", &image);
      {
        std::lock_guard lock(self->mu_);
        self->shown_.push_back({summary, body, icon, image ? image : ""});
      }
      g_variant_unref(actions);
      g_variant_unref(hints);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1u));
    } else {
      // A null value stands for an empty reply, which suits CloseNotification as it has no out
      // arguments.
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
  // Set on the service's thread and read on the test's, hence atomic.
  std::atomic<bool> ready_{false};
  // Guards shown_, which both threads use.
  std::mutex mu_;
  std::vector<Shown> shown_;
};

TEST(LibnotifyNotifier, ARunningServiceShowsTheTextsAndThePackagedIcons) {
  // Declared first so it is destroyed last: the bus outlives the notifier and the changed
  // variable.
  FakeNotificationService service;
  if (!service.ready()) GTEST_SKIP() << "no dbus-daemon to run a private session bus";
  ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", service.address().c_str());
  const std::filesystem::path images = PRIZEDRAW_TEST_ASSETS_DIR "/images";
  {
    auto notifier = MakeLibnotifyNotifier(images);
    notifier->Show(
        {"Dive back in now! \xF0\x9F\xA4\xBF", "It\xE2\x80\x99s been a while!", "icon", "logo"});
    pd::testing::WaitUntil([&] { return !service.shown().empty(); });
    // A notification the service accepted must not come back as well, or the user would see it
    // twice.
    EXPECT_TRUE(notifier->TakeUnshown().empty());
  }
  // Taken after the notifier is destroyed, so the count of one is checked once it can send nothing
  // more.
  auto shown = service.shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].summary, "Dive back in now! \xF0\x9F\xA4\xBF");
  EXPECT_EQ(shown[0].body, "It\xE2\x80\x99s been a while!");
  // A bare icon name becomes an absolute path to its .png in the images folder. The third field
  // arrives as Notify's icon argument and the fourth as the image-path hint.
  EXPECT_EQ(shown[0].app_icon, std::filesystem::absolute(images / "icon.png").string());
  EXPECT_EQ(shown[0].image_path, std::filesystem::absolute(images / "logo.png").string());
}

}  // namespace
}  // namespace pd::app
