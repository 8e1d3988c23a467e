/*
 * Passes notifications to the desktop from a single worker thread, so the caller's thread never
 * waits for the notification service. Show queues a copy and wakes the worker, which posts the
 * entries in the order they came. Those that could not be posted collect in a second list, which
 * TakeUnshown hands back to the caller. One mutex guards both lists and the stop flag, and it is
 * not held while libnotify is at work.
 */
#include "app/libnotify_notifier.h"

#include <libnotify/notify.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include <spdlog/spdlog.h>

namespace pd::app {

namespace {

class LibnotifyNotifier final : public platform::SystemNotifier {
 public:
  explicit LibnotifyNotifier(std::filesystem::path image_dir) : image_dir_(std::move(image_dir)) {}

  // Entries still queued at this point are dropped, since the worker tests the stop flag before it
  // takes another. A post already under way is finished first, as the join waits for it.
  ~LibnotifyNotifier() override {
    {
      // Set under the lock, because a worker that had just found nothing to do could otherwise
      // miss the wake-up and sleep on, and the join would never return.
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    if (worker_.joinable()) worker_.join();
  }

  void Show(const platform::ShownNotification& n) override {
    std::lock_guard lock(mu_);
    // Started at the first notification: most runs never show one.
    if (!worker_.joinable()) worker_ = std::thread([this] { Run(); });
    queue_.push_back(n);
    cv_.notify_all();
  }

  std::vector<platform::ShownNotification> TakeUnshown() override {
    std::lock_guard lock(mu_);
    std::vector<platform::ShownNotification> out(std::make_move_iterator(unshown_.begin()),
                                                 std::make_move_iterator(unshown_.end()));
    // Moving the elements out leaves hollow entries behind, which the next call would hand out
    // again.
    unshown_.clear();
    return out;
  }

 private:
  void Run() {
    // Asked once, on the worker. The answer holds for the whole run, so a service that starts
    // later is not noticed.
    bool available = Connect();
    for (;;) {
      platform::ShownNotification n;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_) break;
        n = std::move(queue_.front());
        queue_.pop_front();
      }
      bool shown = available && Post(n);
      if (!shown) {
        std::lock_guard lock(mu_);
        unshown_.push_back(std::move(n));
      }
    }
    // Connect can return before or after notify_init succeeded, so its result does not tell
    // whether there is anything to undo.
    if (notify_is_initted()) notify_uninit();
  }

  // Whether a notification service answers on the session bus.
  static bool Connect() {
    // Without a session bus, GLib would try to start one of its own for us.
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!bus || !*bus) {
      spdlog::info("notifications: no session bus; reminders are shown inside the app");
      return false;
    }
    if (!notify_init("prizedraw")) {
      spdlog::info("notifications: libnotify did not start; reminders are shown inside the app");
      return false;
    }
    char* name = nullptr;
    if (!notify_get_server_info(&name, nullptr, nullptr, nullptr)) {
      spdlog::info(
          "notifications: no notification service running; reminders are shown inside the app");
      return false;
    }
    spdlog::info("notifications: shown by {}", name ? name : "the desktop");
    // libnotify allocates the name for the caller, who has to free it.
    g_free(name);
    return true;
  }

  bool Post(const platform::ShownNotification& n) {
    std::string icon = ImagePath(n.small_icon);
    NotifyNotification* note = notify_notification_new(n.title.c_str(), n.text.c_str(),
                                                       icon.empty() ? nullptr : icon.c_str());
    if (!note) return false;
    if (std::string image = ImagePath(n.large_icon); !image.empty()) {
      notify_notification_set_hint_string(note, "image-path", image.c_str());
    }
    GError* error = nullptr;
    bool shown = notify_notification_show(note, &error);
    if (!shown) {
      spdlog::warn("notifications: the desktop did not show '{}': {}", n.title,
                   error ? error->message : "no reason");
    }
    if (error) g_error_free(error);
    g_object_unref(G_OBJECT(note));
    return shown;
  }

  // The packaged image named `name` ("icon" -> <image_dir>/icon.png), or "" when
  // there is none (the service then shows its default).
  std::string ImagePath(const std::string& name) const {
    if (name.empty() || name.find('/') != std::string::npos) return "";
    std::error_code ec;
    // Made absolute because the service is another process, with a working directory of its own.
    std::filesystem::path file = std::filesystem::absolute(image_dir_ / (name + ".png"), ec);
    return !ec && std::filesystem::is_regular_file(file, ec) ? file.string() : "";
  }

  const std::filesystem::path image_dir_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<platform::ShownNotification> queue_;
  std::vector<platform::ShownNotification> unshown_;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace

std::unique_ptr<platform::SystemNotifier> MakeLibnotifyNotifier(std::filesystem::path image_dir) {
  return std::make_unique<LibnotifyNotifier>(std::move(image_dir));
}

}  // namespace pd::app
