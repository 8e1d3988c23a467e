// The push registration's component: before its first frame it asks for the
// permission to post notifications and registers the app with the push service
// under the app id setting. It needs the main scene's status line "error_text".
#pragma once

#include <string_view>

#include "platform/component.h"

namespace pd::notify {

inline constexpr const char* kPostNotificationsPermission = "android.permission.POST_NOTIFICATIONS";

class PushNotifications : public platform::Component {
 public:
  static constexpr std::string_view kTypeName = "PushNotifications";
  std::string_view type_name() const override { return kTypeName; }

  void Start() override;
};

}  // namespace pd::notify
