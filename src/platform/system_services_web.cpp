// The browser's link opener, clipboard and reachability.
#include <emscripten/emscripten.h>

#include <string>

#include <spdlog/spdlog.h>

#include "platform/browser.h"

namespace pd::platform {

namespace {

// The JavaScript bodies below are turned into one line of text by the
// preprocessor: every statement ends with a semicolon and they hold no comments.
//
// A new browsing context that cannot reach back to this page (noopener).
EM_JS(void, pd_open_link, (const char* url),
      { window.open(UTF8ToString(url), "_blank", "noopener,noreferrer"); });

EM_JS(void, pd_copy_text, (const char* text), {
  const t = UTF8ToString(text);
  if (navigator.clipboard && navigator.clipboard.writeText) {
    navigator.clipboard.writeText(t).catch(
        function(e) { console.warn("prizedraw: the clipboard refused the text: " + e); });
  }
});

EM_JS(int, pd_online, (), { return navigator.onLine ? 1 : 0; });

class BrowserLinkOpener final : public LinkOpener {
 public:
  bool Open(const std::string& url) override {
    if (!IsOpenableLink(url)) {
      spdlog::warn("link refused (only http and https links are opened)");
      return false;
    }
    // window.open with "noopener" answers null also when it did open the link,
    // so it cannot tell a blocked pop-up: the link counts as handed over.
    pd_open_link(url.c_str());
    return true;
  }
};

// Reading the system clipboard needs a permission that pages rarely get: the
// text copied last is what reads back.
class BrowserClipboard final : public Clipboard {
 public:
  void SetText(const std::string& text) override {
    text_ = text;
    pd_copy_text(text.c_str());
  }
  std::string GetText() const override { return text_; }

 private:
  std::string text_;
};

// A browser tells only whether it is online, not over which kind of link. A
// browser on a machine with no network but loopback says it is offline, while
// a web service on that machine is still reached: with `loopback_counts` the
// page's own loopback origin counts, as on the desktop.
class BrowserReachability final : public NetworkReachability {
 public:
  explicit BrowserReachability(bool loopback_counts) : loopback_counts_(loopback_counts) {}
  Reachability Current() override {
    return loopback_counts_ || pd_online() ? Reachability::kViaLocalArea
                                           : Reachability::kNotReachable;
  }

 private:
  bool loopback_counts_;
};

}  // namespace

std::unique_ptr<LinkOpener> MakeBrowserLinkOpener() {
  return std::make_unique<BrowserLinkOpener>();
}
std::unique_ptr<Clipboard> MakeBrowserClipboard() {
  return std::make_unique<BrowserClipboard>();
}
std::unique_ptr<NetworkReachability> MakeBrowserReachability(bool loopback_counts) {
  return std::make_unique<BrowserReachability>(loopback_counts);
}

}  // namespace pd::platform
