// Reads scenes and prefabs from JSON under assets/ into elements and components.
//
// Format (every key optional except "name"):
//   { "name": "Canvas_loading", "active": true, "rect": [x, y, w, h],
//     "position": [x, y, z], "scale": [x, y, z], "style": "panel", "layout": "vertical",
//     "canvas": {"enabled": false, "sort_order": 2},
//     "text": {"text": "...", "color": [r, g, b, a] or "#RRGGBB[AA]", "size": 24,
//              "align": "center", "rich_text": false},
//     "input": {"text": "", "password": false, "placeholder": "Email"},
//     "button": {"interactable": true, "image": "Images/..", "color": ...},
//     "toggle": {"on": false, "normal_color": ...},
//     "slider": {"value": 0.5, "min": 0, "max": 1},
//     "image": {"sprite": "...", "color": ...},
//     "animator": {"walking": false},
//     "audio": {"clip": "", "volume": 1, "loop": true},
//     "on_click": {"target": "Main Camera", "component": "MainMenu", "operation": "showChat"},
//                 (or a list of such bindings, called in order; a binding's "argument"
//                 is a text passed to an operation that takes one)
//     "components": [{"type": "Titlescreen", "fields": {"LoginEmail": {"ref": "LoginEmail"},
//                                                     "speed": 2.5, "label": "x"}}],
//     "children": [ ... ] }
// A scene file is {"name": "Main", "elements": [ ... ]}; a prefab file is
// {"name": "ChatMessage", "root": { ... }}. A "style" must be one of the names in
// element_style.cpp; an unknown one is logged and the element gets none. Elements
// nest at most kMaxDepth deep; a deeper file is malformed (the builder and the
// engine walk the tree by recursion). A number that does not fit an int field
// (sort_order) leaves the field at its default.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/element.h"

namespace pd::platform {

class Engine;

class SceneLoader {
 public:
  static constexpr int kMaxDepth = 64;

  explicit SceneLoader(Engine& engine) : engine_(engine) {}

  // Builds the roots of a scene file. Components are created but not woken.
  // nullopt (logged) when the file is missing or malformed; nothing is built then.
  std::optional<std::vector<std::shared_ptr<Element>>> BuildScene(
      const std::filesystem::path& file);
  // Builds a prefab's root under `parent`; components created, not woken. Each
  // prefab file is read once and kept parsed for later instantiations.
  std::shared_ptr<Element> BuildPrefab(const std::filesystem::path& file, Element* parent);
  // Drops the parsed prefab files, so that the next instantiation reads each file
  // again (tools and tests that change a prefab on disk). Main thread only.
  static void ForgetParsedPrefabs();

  static std::filesystem::path ScenePath(const std::filesystem::path& assets,
                                         const std::string& name);
  // "Prefabs/X" -> assets/prefabs/X.json
  static std::filesystem::path PrefabPath(const std::filesystem::path& assets,
                                          std::string_view name);

 private:
  struct PendingRef {
    Component* component;
    std::string field;
    std::string target;
  };
  // `depth` is the element's nesting level in its file, 1 for a root.
  std::shared_ptr<Element> Build(const nlohmann::json& j, Element* parent, int depth);
  // Build's steps, each reading its part of the element's object: the rect,
  // position, scale, style and layout; the facets; the click bindings; the
  // components with their fields (references are resolved after the whole file).
  static void ReadPlacement(const nlohmann::json& j, Element& e);
  static void ReadFacets(const nlohmann::json& j, Element& e);
  static void ReadBindings(const nlohmann::json& j, Element& e);
  void ReadComponents(const nlohmann::json& j, Element& e);
  void ResolveRefs(const std::vector<std::shared_ptr<Element>>& built);

  Engine& engine_;
  std::vector<PendingRef> refs_;
};

}  // namespace pd::platform
