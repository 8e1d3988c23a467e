// The browser's notifier: the Notifications API where the page has the
// permission; otherwise each reminder comes back to be shown as the in-app toast.
#include <emscripten/emscripten.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/browser.h"

namespace pd::platform {

namespace {

// The JavaScript bodies below are turned into one line of text by the
// preprocessor: every statement ends with a semicolon and they hold no comments.
EM_JS(int, pd_notify_show, (const char* title, const char* text, const char* icon), {
  if (typeof Notification == "undefined" || Notification.permission != "granted") return 0;
  try {
    const options = {body : UTF8ToString(text)};
    const i = UTF8ToString(icon);
    if (i) options.icon = i;
    new Notification(UTF8ToString(title), options);
    return 1;
  } catch (e) {
    return 0;
  }
});

EM_JS(void, pd_notify_ask, (), {
  if (typeof Notification == "undefined" || Notification.permission != "default") return;
  const ask = function() {
    [ "pointerup", "keyup" ].forEach(function(t) { window.removeEventListener(t, ask, true); });
    try {
      Notification.requestPermission();
    } catch (e) {
    }
  };
  [ "pointerup", "keyup" ].forEach(function(t) { window.addEventListener(t, ask, true); });
});

class BrowserNotifier final : public SystemNotifier {
 public:
  void Show(const ShownNotification& n) override {
    // The page's icons are served beside it under icons/ (the manifest's).
    const std::string icon = n.large_icon.empty() ? "" : "icons/" + n.large_icon + ".png";
    if (!pd_notify_show(n.title.c_str(), n.text.c_str(), icon.c_str())) unshown_.push_back(n);
  }
  std::vector<ShownNotification> TakeUnshown() override { return std::exchange(unshown_, {}); }

 private:
  std::vector<ShownNotification> unshown_;
};

}  // namespace

std::unique_ptr<SystemNotifier> MakeBrowserNotifier() {
  return std::make_unique<BrowserNotifier>();
}

void RequestBrowserNotificationPermission() {
  pd_notify_ask();
}

}  // namespace pd::platform
