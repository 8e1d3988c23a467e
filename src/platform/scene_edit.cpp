#include "platform/scene_edit.h"

#include <spdlog/spdlog.h>

#include "platform/engine.h"

namespace pd {

bool SetText(Engine& engine, std::string_view name, std::string_view text, Quiet quiet) {
  Element* e = engine.Find(name);
  if (!e || !e->text) {
    if (quiet == Quiet::kNo) spdlog::warn("scene: no active text '{}' for \"{}\"", name, text);
    return false;
  }
  e->text->text = std::string(text);
  return true;
}

bool ShowCanvas(Engine& engine, std::string_view name, bool shown, Quiet quiet) {
  Element* e = engine.Find(name);
  if (!e || !e->canvas) {
    if (quiet == Quiet::kNo) {
      spdlog::warn("scene: no active canvas '{}' to {}", name, shown ? "show" : "hide");
    }
    return false;
  }
  e->canvas->enabled = shown;
  return true;
}

bool ShowCanvas(Element* panel, bool shown, Quiet quiet) {
  if (!panel || !panel->canvas) {
    if (quiet == Quiet::kNo) {
      spdlog::warn("scene: {} to {}", panel ? "'" + panel->name() + "' has no canvas" : std::string("no panel"),
                   shown ? "show" : "hide");
    }
    return false;
  }
  panel->canvas->enabled = shown;
  return true;
}

}  // namespace pd
