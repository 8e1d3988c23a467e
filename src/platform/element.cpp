/*
 * Keeps a scene element's place in the tree, its effective activity and its world transform.
 * Activity, scale and position are worked out by walking up the parents at each call, so nothing
 * cached can go stale. Changes to activation or order are reported to the engine, when there is
 * one, and its wake or disable pass runs only if the effective activity flipped. The lookups walk
 * downwards, parents before children.
 */
#include "platform/element.h"

#include <algorithm>

#include "platform/component.h"
#include "platform/engine.h"

namespace pd::platform {

Element::Element(std::string name) : name_(std::move(name)) {}

// Defined here because destroying components_ needs the complete Component type, which the header
// only forward-declares.
Element::~Element() = default;

bool Element::active_in_hierarchy() const {
  for (const Element* e = this; e; e = e->parent_) {
    if (!e->active_ || e->destroyed_) return false;
  }
  return true;
}

void Element::SetActive(bool active) {
  if (active_ == active) return;
  bool was = active_in_hierarchy();
  active_ = active;
  if (engine_) engine_->HierarchyChanged();
  // Under an inactive parent the flag changes but was and now are both false, so neither pass
  // runs.
  bool now = active_in_hierarchy();
  if (engine_ && was != now) {
    if (now) {
      engine_->WakeSubtree(*this);
    } else {
      engine_->DisableSubtree(*this);
    }
  }
}

void Element::SetParent(Element* parent) {
  // The child lists own their elements: without this extra reference, the erase below could
  // destroy the element in mid-move.
  std::shared_ptr<Element> self = shared_from_this();
  bool was = active_in_hierarchy();
  if (parent_) {
    auto& siblings = parent_->children_;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), self), siblings.end());
  } else if (engine_) {
    auto& roots = engine_->roots_;
    roots.erase(std::remove(roots.begin(), roots.end(), self), roots.end());
  }
  parent_ = parent;
  if (parent) {
    parent->children_.push_back(self);
  } else if (engine_) {
    engine_->roots_.push_back(self);
  }
  if (engine_) engine_->HierarchyChanged();
  bool now = active_in_hierarchy();
  if (engine_ && was != now) {
    if (now) {
      engine_->WakeSubtree(*this);
    } else {
      engine_->DisableSubtree(*this);
    }
  }
}

void Element::SetSiblingIndex(size_t index) {
  std::shared_ptr<Element> self = shared_from_this();
  auto& siblings = parent_ ? parent_->children_ : engine_->roots_;
  auto it = std::find(siblings.begin(), siblings.end(), self);
  if (it == siblings.end()) return;
  siblings.erase(it);
  // Clamped after the removal: with three siblings, index 5 becomes 2, the last place.
  index = std::min(index, siblings.size());
  siblings.insert(siblings.begin() + static_cast<std::ptrdiff_t>(index), self);
  if (engine_) engine_->HierarchyChanged();
}

size_t Element::sibling_index() const {
  const auto& siblings = parent_ ? parent_->children_ : engine_->roots_;
  for (size_t i = 0; i < siblings.size(); ++i) {
    if (siblings[i].get() == this) return i;
  }
  return 0;
}

Vec3 Element::world_scale() const {
  Vec3 s = local_scale;
  for (const Element* p = parent_; p; p = p->parent_) {
    s.x *= p->local_scale.x;
    s.y *= p->local_scale.y;
    s.z *= p->local_scale.z;
  }
  return s;
}

Vec3 Element::world_position() const {
  if (!parent_) return local_position;
  Vec3 pw = parent_->world_position();
  Vec3 ps = parent_->world_scale();
  // A parent at x 10 with scale 2 puts a child with local x 3 at 10 + 3 * 2 = 16.
  return {pw.x + local_position.x * ps.x, pw.y + local_position.y * ps.y,
          pw.z + local_position.z * ps.z};
}

void Element::set_world_position(Vec3 world) {
  if (!parent_) {
    local_position = world;
    return;
  }
  Vec3 pw = parent_->world_position();
  Vec3 ps = parent_->world_scale();
  // Inverts world_position: (16 - 10) / 2 gives back 3. An axis with zero scale has no inverse, so
  // its local coordinate becomes 0.
  auto div = [](float a, float b) { return b == 0 ? 0.0f : a / b; };
  local_position = {div(world.x - pw.x, ps.x), div(world.y - pw.y, ps.y),
                    div(world.z - pw.z, ps.z)};
}

Component* Element::GetComponentByType(std::string_view type_name) const {
  for (auto& c : components_) {
    if (c->type_name() == type_name) return c.get();
  }
  return nullptr;
}

namespace {
void CollectTexts(Element& e, std::vector<TextFacet*>& out) {
  // The pointer leads into the element's own optional, so it is good only while that element lives
  // and keeps its facet.
  if (e.text) out.push_back(&*e.text);
  for (auto& c : e.children()) CollectTexts(*c, out);
}
void CollectAudio(Element& e, std::vector<AudioSourceFacet*>& out) {
  if (e.audio) out.push_back(&*e.audio);
  for (auto& c : e.children()) CollectAudio(*c, out);
}
}  // namespace

std::vector<TextFacet*> Element::TextsInChildren() {
  std::vector<TextFacet*> out;
  CollectTexts(*this, out);
  return out;
}

std::vector<AudioSourceFacet*> Element::AudioSourcesInChildren() {
  std::vector<AudioSourceFacet*> out;
  CollectAudio(*this, out);
  return out;
}

Element* Element::FindDescendant(std::string_view name) {
  // A destroyed element is not returned itself, but its children are still searched.
  if (name_ == name && !destroyed_) return this;
  for (auto& c : children_) {
    if (Element* f = c->FindDescendant(name)) return f;
  }
  return nullptr;
}

}  // namespace pd::platform
