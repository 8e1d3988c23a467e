// The browser's data folder: IDBFS keeps it in memory and copies it to and from
// IndexedDB. Every write of the engine layer ends with PersistFolder, which
// starts a copy to IndexedDB (or, while one runs, asks for one more after it),
// so a tab closed once the copy finished has lost nothing.
#include <emscripten/emscripten.h>

#include <string>

#include <spdlog/spdlog.h>

#include "platform/browser.h"
#include "platform/storage_flush.h"

namespace pd::platform {

namespace {

// The JavaScript bodies below are turned into one line of text by the
// preprocessor: every statement ends with a semicolon and they hold no comments.
EM_JS(void, pd_persist_mount, (const char* folder), {
  const P = Module.pdPersist =
      {mounted : false, loaded : 0, error : "", running : false, again : false, done : 0};
  P.copy = function() {
    if (!P.mounted) return;
    if (P.running) {
      P.again = true;
      return;
    }
    P.running = true;
    FS.syncfs(
        false, function(err) {
          P.running = false;
          P.done++;
          if (err) console.warn("prizedraw: the data folder could not be stored: " + err);
          if (P.again) {
            P.again = false;
            P.copy();
          }
        });
  };
  const path = UTF8ToString(folder);
  try {
    FS.mkdirTree(path);
    FS.mount(IDBFS, {}, path);
  } catch (e) {
    P.loaded = 2;
    P.error = "cannot mount IndexedDB at " + path + ": " + e;
    return;
  }
  FS.syncfs(
      true, function(err) {
        if (err) {
          P.loaded = 2;
          P.error = "cannot load the data folder from IndexedDB: " + err;
          return;
        }
        P.mounted = true;
        P.loaded = 1;
      });
});

// 0: loading, 1: loaded, 2: failed (the reason into `out`), 3: taken already.
EM_JS(int, pd_persist_loaded, (char* out, int room), {
  const P = Module.pdPersist;
  if (!P) return 3;
  const state = P.loaded;
  if (state == 2) stringToUTF8(P.error, out, room);
  if (state != 0) P.loaded = 3;
  return state;
});

EM_JS(void, pd_persist_copy, (), {
  if (Module.pdPersist) Module.pdPersist.copy();
});

EM_JS(int, pd_persist_in_flight, (), {
  const P = Module.pdPersist;
  return P ? (P.running ? 1 : 0) + (P.again ? 1 : 0) : 0;
});

EM_JS(int, pd_persist_done, (), {
  const P = Module.pdPersist;
  return P ? P.done : 0;
});

}  // namespace

void PersistFolder(const std::filesystem::path&) {
  pd_persist_copy();
}

void MountPersistentFolder(const std::string& folder) {
  pd_persist_mount(folder.c_str());
}

std::optional<Result<void>> TakePersistentFolderOutcome() {
  char reason[256] = {};
  switch (pd_persist_loaded(reason, sizeof reason)) {
    case 0:
    case 3:
      return std::nullopt;
    case 1:
      return Result<void>(Ok());
    default:
      spdlog::warn("{}; the data kept on this visit will not outlast it", reason);
      return Result<void>(Fail(reason));
  }
}

int PersistWritesInFlight() {
  return pd_persist_in_flight();
}

int PersistWritesDone() {
  return pd_persist_done();
}

}  // namespace pd::platform
