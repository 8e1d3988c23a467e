// Small platform services: links, clipboard, network reachability and device
// identifiers. Each has a real implementation for this desktop platform and is an
// interface so that tests can script it.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace pd::platform {

class LinkOpener {
 public:
  virtual ~LinkOpener() = default;
  // Opens an http or https link in the user's browser, without a shell. Any other
  // scheme is refused (returns false, logged).
  virtual bool Open(const std::string& url) = 0;
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  virtual void SetText(const std::string& text) = 0;
  virtual std::string GetText() const = 0;
};

enum class Reachability { kNotReachable, kViaCarrierData, kViaLocalArea };

class NetworkReachability {
 public:
  virtual ~NetworkReachability() = default;
  virtual Reachability Current() = 0;
};

class DeviceIdentity {
 public:
  virtual ~DeviceIdentity() = default;
  // The engine's unique device identifier; this platform reports "n/a".
  virtual std::string UniqueDeviceId() = 0;
  // The Android bridge's secure setting lookup (only "android_id" is known; any
  // other name fails, naming it).
  virtual Result<std::string> SecureSetting(const std::string& name) = 0;
};

// Real implementations for the desktop platform.
std::unique_ptr<LinkOpener> MakeSystemLinkOpener();  // runs xdg-open without a shell
std::unique_ptr<Clipboard> MakeMemoryClipboard();    // the desktop host replaces it with SDL's
// Any working interface other than loopback counts as the local network. With
// `loopback_counts` (the web service runs on this machine) a working loopback
// interface counts too: that back end is reached without any network.
std::unique_ptr<NetworkReachability> MakeSystemReachability(bool loopback_counts = false);
// True when `url`'s host is a loopback address (127.0.0.0/8, ::1) or "localhost".
bool IsLoopbackUrl(const std::string& url);
// Keeps a per-install random id in `data_dir`/install_id (created on first use).
std::unique_ptr<DeviceIdentity> MakeInstallDeviceIdentity(std::filesystem::path data_dir);

// Checks that `url` is an http or https link with a host; used by every opener.
bool IsOpenableLink(const std::string& url);

// Makes the user's data folder and its missing parents, mode 0700: it holds the
// preferences, the secure store and the log. With `narrow_existing` an existing
// folder that others can enter is narrowed to 0700 too (logged): for the app's
// own default folder, which earlier builds made 0755; a folder the user named
// is left as it is.
Result<void> PrepareDataFolder(const std::filesystem::path& folder, bool narrow_existing);

}  // namespace pd::platform
