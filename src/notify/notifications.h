// The local reminders' component: before its first frame it replaces the
// reminders of the previous start with a daily and a weekly one, unless the
// player has switched notifications off (then it leaves none scheduled).
#pragma once

#include <string_view>

#include "platform/component.h"

namespace pd::notify {

class Notifications : public platform::Component {
 public:
  static constexpr std::string_view kTypeName = "Notifications";
  std::string_view type_name() const override { return kTypeName; }

  void Start() override;
};

}  // namespace pd::notify
