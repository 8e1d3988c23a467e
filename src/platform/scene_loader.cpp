/*
 * Turns scene and prefab JSON into element trees in two passes. Build walks the JSON recursively,
 * creating one element per object and letting the Read steps fill it; a component field that names
 * another element is only queued in refs_. ResolveRefs then fills those fields once the whole tree
 * exists. BuildScene and BuildPrefab run both passes and turn an exception from the first into a
 * logged empty result, emptying refs_ so that no queued pointer outlives the discarded components.
 * Mistyped optional values mostly fall back to defaults, while a broken structure fails the whole
 * file.
 */
#include "platform/scene_loader.h"

#include <cstdint>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <type_traits>

#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include "platform/component.h"
#include "platform/engine.h"

namespace pd::platform {

using nlohmann::json;

namespace {

std::optional<json> ReadJson(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) {
    spdlog::error("cannot open {}", file.string());
    return std::nullopt;
  }
  std::stringstream buf;
  buf << in.rdbuf();
  // With exceptions off, bad input, an empty file included, comes back as a discarded value
  // instead of a throw.
  json j = json::parse(buf.str(), nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) {
    spdlog::error("{} is not valid JSON", file.string());
    return std::nullopt;
  }
  return j;
}

// Clamps before the cast, because converting a double outside 0..255 to uint8_t is undefined. 300
// gives 255, -5 gives 0, 254.9 is cut to 254, and a non-number counts as 0.
uint8_t Channel(const json& v) {
  double d = v.is_number() ? v.get<double>() : 0;
  if (d < 0) d = 0;
  if (d > 255) d = 255;
  return static_cast<uint8_t>(d);
}

// Accepts an array of at least three channels (alpha defaults to 255) or a hex string with or
// without '#'. Any other shape, such as a two-element array or a five-digit string, yields
// `fallback`.
Color ParseColor(const json& j, Color fallback) {
  if (j.is_array() && j.size() >= 3) {
    Color c{Channel(j[0]), Channel(j[1]), Channel(j[2]), 255};
    if (j.size() >= 4) c.a = Channel(j[3]);
    return c;
  }
  if (j.is_string()) {
    std::string s = j.get<std::string>();
    if (!s.empty() && s[0] == '#') s.erase(0, 1);
    if (s.size() == 6 || s.size() == 8) {
      unsigned long v = std::strtoul(s.c_str(), nullptr, 16);
      // Six digits carry no alpha, so they are shifted up and given 0xFF: "#102030" becomes
      // 0x102030FF, that is (16, 32, 48, 255). Eight digits already have this layout.
      if (s.size() == 6) v = (v << 8) | 0xFF;
      return Color{static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                   static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    }
  }
  return fallback;
}

// Each component falls back on its own, so a short array is valid: with a fallback of (1, 1, 1),
// [2] gives (2, 1, 1).
Vec3 ParseVec3(const json& j, Vec3 fallback) {
  if (!j.is_array()) return fallback;
  Vec3 v = fallback;
  if (j.size() > 0 && j[0].is_number()) v.x = j[0].get<float>();
  if (j.size() > 1 && j[1].is_number()) v.y = j[1].get<float>();
  if (j.size() > 2 && j[2].is_number()) v.z = j[2].get<float>();
  return v;
}

// Whether the number `v` has a value in the integer type T. A floating-point
// number outside T's range has no conversion to T at all; a non-number is left
// to get<T>, which converts a bool and throws for the rest.
template <class T>
bool FitsIn(const json& v) {
  using Limits = std::numeric_limits<T>;
  // Tested first because the library also reports unsigned numbers as integers, and one above the
  // int64_t range would wrap in the signed branch. For int, 5000000000 exceeds 2147483647 and is
  // refused here.
  if (v.is_number_unsigned()) return v.get<uint64_t>() <= static_cast<uint64_t>(Limits::max());
  if (v.is_number_integer())
    return v.get<int64_t>() >= Limits::min() && v.get<int64_t>() <= Limits::max();
  if (v.is_number_float()) {
    const double d = v.get<double>();
    return d >= static_cast<double>(Limits::min()) &&
           d <= static_cast<double>(Limits::max());  // NaN: false
  }
  return true;
}

// Looks up an optional value and never throws for a wrong type: the conversion error is caught and
// `fallback` returned. `j` need not be an object, since find on other JSON kinds returns end().
// The range check comes before get, which would convert an oversized number without complaint; a
// fraction in range is truncated, so 2.7 read as int is 2.
template <class T>
T Get(const json& j, const char* key, T fallback) {
  auto it = j.find(key);
  if (it == j.end()) return fallback;
  if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
    if (!FitsIn<T>(*it)) {
      spdlog::warn("scene field '{}': {} is out of range; the default is kept", key, it->dump());
      return fallback;
    }
  }
  try {
    return it->get<T>();
  } catch (const json::exception&) {
    return fallback;
  }
}

}  // namespace

std::filesystem::path SceneLoader::ScenePath(const std::filesystem::path& assets,
                                             const std::string& name) {
  return assets / "scenes" / (name + ".json");
}

std::filesystem::path SceneLoader::PrefabPath(const std::filesystem::path& assets,
                                              std::string_view name) {
  std::string n(name);
  const std::string prefix = "Prefabs/";
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix. A
  // name without it is used as it stands.
  if (n.rfind(prefix, 0) == 0) n = n.substr(prefix.size());
  return assets / "prefabs" / (n + ".json");
}

// Builds the element and its subtree, depth first. It throws on a non-object or on nesting past
// kMaxDepth (level 64 passes, 65 does not), and the entry points catch that. Only the link up to
// `parent` is set for the element passed in: adding a prefab root to its parent's children is left
// to the caller.
std::shared_ptr<Element> SceneLoader::Build(const json& j, Element* parent, int depth) {
  if (!j.is_object()) throw std::runtime_error("element is not an object");
  if (depth > kMaxDepth) {
    throw std::runtime_error("elements nested deeper than " + std::to_string(kMaxDepth) +
                             " levels");
  }
  auto e = std::make_shared<Element>(Get<std::string>(j, "name", ""));
  e->engine_ = &engine_;
  e->active_ = Get<bool>(j, "active", true);
  e->parent_ = parent;
  ReadPlacement(j, *e);
  ReadFacets(j, *e);
  ReadBindings(j, *e);
  ReadComponents(j, *e);
  if (auto it = j.find("children"); it != j.end() && it->is_array()) {
    for (auto& cj : *it) e->children_.push_back(Build(cj, e.get(), depth + 1));
  }
  return e;
}

// Fills position and look. A rect is taken only with exactly four entries, and a string or null
// among them throws, which fails the whole file. A position or scale with missing parts is
// completed from (0, 0, 0) or (1, 1, 1).
void SceneLoader::ReadPlacement(const json& j, Element& e) {
  if (auto it = j.find("rect"); it != j.end() && it->is_array() && it->size() == 4) {
    e.rect = Rect{(*it)[0].get<float>(), (*it)[1].get<float>(), (*it)[2].get<float>(),
                  (*it)[3].get<float>()};
  }
  if (auto it = j.find("position"); it != j.end()) e.local_position = ParseVec3(*it, {});
  if (auto it = j.find("scale"); it != j.end()) e.local_scale = ParseVec3(*it, {1, 1, 1});
  std::string style = Get<std::string>(j, "style", "");
  if (auto parsed = ParseElementStyle(style)) {
    e.style = *parsed;
  } else {
    spdlog::warn("element '{}': unknown style '{}'; drawn without one", e.name(), style);
  }
  e.layout = Get<std::string>(j, "layout", "");
}

// Creates a facet for each key that is present, even when its value is empty: "canvas": {} yields
// an enabled canvas with sort order 0. An absent key leaves the facet unset. Colours pass the
// facet's own initial colour as fallback, so an unreadable one changes nothing.
void SceneLoader::ReadFacets(const json& j, Element& e) {
  if (auto it = j.find("canvas"); it != j.end()) {
    e.canvas = CanvasFacet{Get<bool>(*it, "enabled", true), Get<int>(*it, "sort_order", 0),
                           Get<std::string>(*it, "escape", "")};
  }
  if (auto it = j.find("text"); it != j.end()) {
    TextFacet t;
    t.text = Get<std::string>(*it, "text", "");
    if (auto c = it->find("color"); c != it->end()) t.color = ParseColor(*c, t.color);
    t.font_size = Get<float>(*it, "size", t.font_size);
    t.align = Get<std::string>(*it, "align", t.align);
    t.rich_text = Get<bool>(*it, "rich_text", false);
    e.text = t;
  }
  if (auto it = j.find("input"); it != j.end()) {
    e.input = InputFieldFacet{Get<std::string>(*it, "text", ""), Get<bool>(*it, "password", false),
                              Get<std::string>(*it, "placeholder", ""),
                              Get<std::string>(*it, "submit", "")};
  }
  if (auto it = j.find("button"); it != j.end()) {
    ButtonFacet b;
    b.interactable = Get<bool>(*it, "interactable", true);
    b.image = Get<std::string>(*it, "image", "");
    if (auto c = it->find("color"); c != it->end()) b.color = ParseColor(*c, b.color);
    e.button = b;
  }
  if (auto it = j.find("toggle"); it != j.end()) {
    ToggleFacet t;
    t.on = Get<bool>(*it, "on", false);
    if (auto c = it->find("normal_color"); c != it->end())
      t.normal_color = ParseColor(*c, t.normal_color);
    e.toggle = t;
  }
  if (auto it = j.find("slider"); it != j.end()) {
    e.slider = SliderFacet{Get<float>(*it, "value", 0), Get<float>(*it, "min", 0),
                           Get<float>(*it, "max", 1)};
  }
  if (auto it = j.find("image"); it != j.end()) {
    ImageFacet im;
    im.sprite = Get<std::string>(*it, "sprite", "");
    if (auto c = it->find("color"); c != it->end()) im.color = ParseColor(*c, im.color);
    e.image = im;
  }
  if (auto it = j.find("animator"); it != j.end() && it->is_object()) {
    AnimatorFacet a;
    for (auto& [k, v] : it->items()) {
      // Entries that are not booleans are dropped without a log.
      if (v.is_boolean()) a.bools[k] = v.get<bool>();
    }
    e.animator = a;
  }
  if (auto it = j.find("audio"); it != j.end()) {
    AudioSourceFacet a;
    a.clip = Get<std::string>(*it, "clip", "");
    a.volume = Get<float>(*it, "volume", 1);
    a.loop = Get<bool>(*it, "loop", false);
    e.audio = a;
  }
}

void SceneLoader::ReadBindings(const json& j, Element& e) {
  if (auto it = j.find("on_click"); it != j.end()) {
    auto binding = [](const json& b) {
      Element::Binding out{Get<std::string>(b, "target", ""), Get<std::string>(b, "component", ""),
                           Get<std::string>(b, "operation", "")};
      if (auto arg = b.find("argument"); arg != b.end() && arg->is_string())
        out.argument = arg->get<std::string>();
      return out;
    };
    if (it->is_object()) {
      e.on_click = binding(*it);
    } else if (it->is_array()) {
      // Several bindings: the first is the click's, the others follow it in order.
      for (const json& b : *it) {
        // Entries that are not objects are skipped before the first is chosen, so [5, A, B] makes
        // A the on_click binding and puts B in also_on_click.
        if (!b.is_object()) continue;
        if (e.on_click) {
          e.also_on_click.push_back(binding(b));
        } else {
          e.on_click = binding(b);
        }
      }
    }
  }
}

// Creates components by type name; an unknown type costs only that component, not the element.
// Plain field values are stored at once, with every number kept as a double, whether written 2 or
// 2.5. Null, array and object values without "ref" are ignored.
void SceneLoader::ReadComponents(const json& j, Element& e) {
  if (auto it = j.find("components"); it != j.end() && it->is_array()) {
    for (auto& cj : *it) {
      std::string type = Get<std::string>(cj, "type", "");
      auto comp = ComponentRegistry::Global().Create(type);
      if (!comp) {
        spdlog::warn("element '{}': unknown component type '{}' skipped", e.name(), type);
        continue;
      }
      comp->element_ = &e;
      comp->engine_ = &engine_;
      if (auto f = cj.find("fields"); f != cj.end() && f->is_object()) {
        for (auto& [k, v] : f->items()) {
          if (v.is_object() && v.contains("ref")) {
            // The target may stand later in the file and not exist yet, so only its name is kept.
            // The raw component pointer stays valid after the move into components_ below, which
            // transfers ownership without moving the component.
            refs_.push_back({comp.get(), k, Get<std::string>(v, "ref", "")});
          } else if (v.is_boolean()) {
            comp->fields_[k] = FieldValue{v.get<bool>()};
          } else if (v.is_number()) {
            comp->fields_[k] = FieldValue{v.get<double>()};
          } else if (v.is_string()) {
            comp->fields_[k] = FieldValue{v.get<std::string>()};
          }
        }
      }
      e.components_.push_back(std::move(comp));
    }
  }
}

// Searches the newly built trees before the rest of the engine, so a reference inside a prefab
// instance prefers that instance's own parts over elements of the same name elsewhere. A name
// found nowhere is logged and its field stays unset. The queue is emptied at the end, ready for
// the next build.
void SceneLoader::ResolveRefs(const std::vector<std::shared_ptr<Element>>& built) {
  for (auto& r : refs_) {
    Element* target = nullptr;
    for (auto& root : built) {
      if ((target = root->FindDescendant(r.target))) break;
    }
    if (!target) target = engine_.FindIncludingInactive(r.target);
    if (!target) {
      spdlog::warn("component '{}': field '{}' names no element '{}'", r.component->type_name(),
                   r.field, r.target);
      continue;
    }
    r.component->fields_[r.field] = FieldValue{target->ref()};
  }
  refs_.clear();
}

std::optional<std::vector<std::shared_ptr<Element>>> SceneLoader::BuildScene(
    const std::filesystem::path& file) {
  auto j = ReadJson(file);
  if (!j) return std::nullopt;
  std::vector<std::shared_ptr<Element>> roots;
  try {
    auto elements = j->find("elements");
    if (elements == j->end() || !elements->is_array()) {
      spdlog::error("{}: no \"elements\" array", file.string());
      return std::nullopt;
    }
    for (auto& ej : *elements) roots.push_back(Build(ej, nullptr, 1));
  } catch (const std::exception& ex) {
    spdlog::error("{}: malformed scene: {}", file.string(), ex.what());
    // The elements built so far are destroyed on return, and the queued references point into
    // their components.
    refs_.clear();
    return std::nullopt;
  }
  ResolveRefs(roots);
  return roots;
}

namespace {
// Prefabs are instantiated often (one per list row): each file is parsed once.
// Main thread only, like every engine call.
std::map<std::filesystem::path, json>& ParsedPrefabs() {
  static std::map<std::filesystem::path, json> cache;
  return cache;
}
}  // namespace

void SceneLoader::ForgetParsedPrefabs() {
  ParsedPrefabs().clear();
}

// Takes the parsed JSON from the cache, or reads and caches it, then builds a new tree from it
// each time. A file that cannot be read or parsed is not cached, so the next call tries it again;
// one that parses but is malformed stays cached until ForgetParsedPrefabs.
std::shared_ptr<Element> SceneLoader::BuildPrefab(const std::filesystem::path& file,
                                                  Element* parent) {
  auto& cache = ParsedPrefabs();
  auto cached = cache.find(file);
  if (cached == cache.end()) {
    auto read = ReadJson(file);
    if (!read) return nullptr;
    cached = cache.emplace(file, std::move(*read)).first;
  }
  // Points into the cache to avoid copying the JSON per instance; a std::map entry stays in place
  // when others are added.
  const json* j = &cached->second;
  std::shared_ptr<Element> root;
  try {
    auto r = j->find("root");
    if (r == j->end()) {
      spdlog::error("{}: no \"root\" element", file.string());
      return nullptr;
    }
    root = Build(*r, parent, 1);
  } catch (const std::exception& ex) {
    spdlog::error("{}: malformed prefab: {}", file.string(), ex.what());
    refs_.clear();
    return nullptr;
  }
  ResolveRefs({root});
  return root;
}

}  // namespace pd::platform
