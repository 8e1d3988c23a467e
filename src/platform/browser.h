// The browser's implementations of the engine layer's interfaces, for the web
// host (the WebAssembly build only; each is defined in a *_web.cpp file beside
// the interface it implements). Everything here runs on the page's one thread,
// driven by the browser's own callbacks: nothing starts a thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "platform/audio_output.h"
#include "platform/notification_delivery.h"
#include "platform/platform_services.h"
#include "platform/web_client.h"

namespace pd::platform {

struct FetchTransportOptions {
  // A request that makes no progress (no reply head, no byte of the body) for
  // this long ends as a connection error.
  double stall_s = 60;
  // ...and one still moving, however slowly, ends so when no whole reply has
  // come this long after the post began.
  double deadline_s = 30;
  // A reply larger than this is dropped as a connection error.
  size_t max_reply_bytes = 1u << 20;
};

// Form posts through the browser's fetch() with an AbortController each: the same
// outcomes as the desktop's transport (a connection error when no whole reply
// arrived, otherwise the status and the body). Only https: links are posted (the
// page's own origin in practice); anything else is a connection error.
std::unique_ptr<WebTransport> MakeFetchTransport(FetchTransportOptions options);

// Links through window.open (http and https only, in a new browsing context
// without an opener), the system clipboard (navigator.clipboard, with the last
// text copied kept for reading back, since reading needs a permission a page
// rarely has), and reachability from navigator.onLine (with `loopback_counts`,
// for a page served from this machine, always reachable, as on the desktop).
std::unique_ptr<LinkOpener> MakeBrowserLinkOpener();
std::unique_ptr<Clipboard> MakeBrowserClipboard();
std::unique_ptr<NetworkReachability> MakeBrowserReachability(bool loopback_counts);

// Music and effects through Web Audio: each clip is read from `assets_dir` (the
// page's packaged assets, see ClipPath) and decoded once. A browser lets a page
// start sound only after a user gesture: the context is resumed at the first
// touch, click or key, and what was asked to play before that starts then.
std::unique_ptr<AudioOutput> MakeWebAudioOutput(std::filesystem::path assets_dir);

// Reminders shown through the Notifications API where the page has the
// permission (asked for when the app asks for its notification permission);
// where it has not, each comes back from TakeUnshown and shows as the in-app
// toast.
std::unique_ptr<SystemNotifier> MakeBrowserNotifier();
// Asks the browser for the notification permission at the player's next tap or
// key (a browser shows its prompt only from a user gesture; a denial is kept).
void RequestBrowserNotificationPermission();

// The persistent data folder: `folder` is backed by IndexedDB (IDBFS). Mounting
// starts loading what an earlier visit stored; TakePersistentFolderOutcome says
// once that is in memory (or that it failed: the folder then works for this
// visit only). From then on every file the engine layer writes there
// (preferences, the secure store, the award outbox, the reminders) is copied to
// IndexedDB at once (see PersistFolder); copies asked for while one runs are
// made as one more copy after it.
void MountPersistentFolder(const std::string& folder);
// nullopt until the load has finished; then its outcome, once.
std::optional<Result<void>> TakePersistentFolderOutcome();
// Copies to IndexedDB that are still running, and how many finished so far: a
// write is safe from a closed tab once the copy that followed it has finished.
int PersistWritesInFlight();
int PersistWritesDone();

}  // namespace pd::platform
