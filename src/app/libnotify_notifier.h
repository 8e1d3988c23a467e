// The window build's desktop notifications: libnotify, on a thread of its own so
// that a slow or absent notification service never holds up the main loop.
#pragma once

#include <filesystem>
#include <memory>

#include "platform/notification_delivery.h"

namespace pd::app {

// `image_dir` holds the packaged images ("icon.png", "logo.png") that name a
// notification's icons. With no session bus or no notification service running,
// every notification comes back unshown, and the app shows it as a toast.
std::unique_ptr<platform::SystemNotifier> MakeLibnotifyNotifier(std::filesystem::path image_dir);

}  // namespace pd::app
