/*
 * Arms a deadline on the engine clock when a message is shown and hides the canvas in the first
 * Update that reaches it. ShowToast finds the component through its element's name and hands the
 * text to Show.
 */
#include "platform/toast.h"

#include <spdlog/spdlog.h>

#include "platform/engine.h"
#include "platform/scene_edit.h"

namespace pd::platform {

PD_REGISTER_COMPONENT(Toast, "Toast");

void Toast::Show(std::string_view text, double seconds) {
  if (Element* label = element().FindDescendant(kTextName); label && label->text) {
    label->text->text = std::string(text);
  } else {
    spdlog::warn("toast: no text '{}' in {}; '{}' not shown", kTextName, element().name(), text);
    return;
  }
  // A new message overwrites the deadline: shown at 10 s with the default 2.5, it hides at 12.5 or
  // just after.
  until_ = engine().clock().time() + seconds;
  ShowCanvas(&element(), true);
}

void Toast::Update() {
  if (until_ < 0 || engine().clock().time() < until_) return;
  until_ = -1;
  ShowCanvas(&element(), false);
}

bool ShowToast(Engine& engine, std::string_view text) {
  Element* e = engine.Find(Toast::kElementName);
  Toast* toast = e ? e->GetComponent<Toast>() : nullptr;
  if (!toast) {
    spdlog::info("toast (no {} in this scene): {}", Toast::kElementName, text);
    return false;
  }
  toast->Show(text);
  return true;
}

}  // namespace pd::platform
