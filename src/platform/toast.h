// A short message over the screen that goes by itself ("Link copied"): the
// scene's element "Canvas_Toast" carries this component, and its text child
// "Toast_text" shows the message for a few seconds of engine time. A new
// message replaces the one showing.
#pragma once

#include <string>
#include <string_view>

#include "platform/component.h"

namespace pd::platform {

class Toast : public Component {
 public:
  static constexpr std::string_view kTypeName = "Toast";
  std::string_view type_name() const override { return kTypeName; }

  static constexpr double kSeconds = 2.5;
  static constexpr std::string_view kElementName = "Canvas_Toast";
  static constexpr std::string_view kTextName = "Toast_text";

  // Shows `text` from now for `seconds` of engine time.
  void Show(std::string_view text, double seconds = kSeconds);
  bool showing() const { return until_ >= 0; }
  // Hides the toast once its time is up.
  void Update() override;

 private:
  double until_ = -1;  // engine time it hides at; -1: none showing
};

// Shows `text` on the current scene's toast. False (logged) when the scene has
// no "Canvas_Toast" with a Toast component: the message is then only logged.
bool ShowToast(Engine& engine, std::string_view text);

}  // namespace pd::platform
