/*
 * Changes texts, canvases, buttons and list rows in a scene, tolerating elements that are not
 * there. The setters find their element, check that it has the facet they need, and otherwise
 * return false, with a warning unless the caller asked for quiet. The list functions work on a
 * container's children and leave blank spacers alone, neither counting nor removing them.
 */
#include "platform/scene_edit.h"

#include <spdlog/spdlog.h>

#include "platform/engine.h"

namespace pd::platform {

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
  // Only the canvas flag changes; the element's own active state is not touched.
  e->canvas->enabled = shown;
  return true;
}

// Takes the panel itself, so no lookup by name is involved; a null panel is reported like a
// missing canvas.
bool ShowCanvas(Element* panel, bool shown, Quiet quiet) {
  if (!panel || !panel->canvas) {
    if (quiet == Quiet::kNo) {
      spdlog::warn("scene: {} to {}",
                   panel ? "'" + panel->name() + "' has no canvas" : std::string("no panel"),
                   shown ? "show" : "hide");
    }
    return false;
  }
  panel->canvas->enabled = shown;
  return true;
}

bool SetInteractable(Engine& engine, std::string_view name, bool interactable, Quiet quiet) {
  Element* e = engine.Find(name);
  if (!e || !e->button) {
    if (quiet == Quiet::kNo) {
      spdlog::warn("scene: no active button '{}' to make {}", name,
                   interactable ? "interactable" : "non-interactable");
    }
    return false;
  }
  e->button->interactable = interactable;
  return true;
}

bool CanvasShown(Engine& engine, std::string_view name) {
  Element* e = engine.Find(name);
  return e && e->canvas && e->canvas->enabled;
}

// Destroys while walking children(), so it relies on Destroy not changing that list during the
// loop.
void ClearList(Engine& engine, Element& container) {
  for (const auto& child : container.children()) {
    if (child->name() != kBlankSpacer) engine.Destroy(child.get());
  }
}

Element* AddRow(Engine& engine, Element& container, std::string_view prefab) {
  Element* row = engine.Instantiate(prefab, &container);
  if (!row) return nullptr;  // logged by Instantiate
  // Whatever scale and position the template carried are replaced, so rows start out alike in the
  // list.
  row->local_scale = Vec3{1, 1, 1};
  row->local_position = Vec3{0, 0, 0};
  return row;
}

// All or nothing: with 2 texts and 3 needed the result is empty, so a caller that finds it
// non-empty may index up to `needed`.
std::vector<TextFacet*> RowTexts(Element& row, size_t needed) {
  std::vector<TextFacet*> texts = row.TextsInChildren();
  if (texts.size() < needed) {
    spdlog::warn("scene: row '{}' has {} texts, {} needed; left empty", row.name(), texts.size(),
                 needed);
    texts.clear();
  }
  return texts;
}

size_t ListRowCount(const Element& container) {
  size_t rows = 0;
  for (const auto& child : container.children()) {
    // A destroyed row can still be among the children, so it is skipped here.
    if (!child->destroyed() && child->name() != kBlankSpacer) ++rows;
  }
  return rows;
}

// Keeps the first `keep` live rows and returns how many went: with five rows and a keep of 3, the
// fourth and fifth are destroyed and 2 is returned.
size_t TrimList(Engine& engine, Element& container, size_t keep) {
  size_t rows = 0;
  std::vector<Element*> extra;
  for (const auto& child : container.children()) {
    if (child->destroyed() || child->name() == kBlankSpacer) continue;
    if (++rows > keep) extra.push_back(child.get());
  }
  // Destroyed only after the walk, so the loop above never runs over a list that is being changed.
  for (Element* row : extra) engine.Destroy(row);
  return extra.size();
}

}  // namespace pd::platform
