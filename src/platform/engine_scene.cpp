// The engine's scene graph: loading scenes, finding, creating and destroying
// elements, instantiating prefabs, and the components' lifecycle as elements
// come and go (Awake, OnEnable, OnDisable, OnDestroy), with the flat lists the
// loop walks. The loop itself is in engine.cpp.
#include <algorithm>
#include <functional>

#include <spdlog/spdlog.h>

#include "platform/engine.h"
#include "platform/engine_calls.h"
#include "platform/scene_loader.h"

namespace pd::platform {

// ---- Scenes ---------------------------------------------------------------

void Engine::LoadScene(std::string name) {
  pending_scene_ = std::move(name);
}

bool Engine::LoadSceneNow(const std::string& name) {
  SceneLoader loader(*this);
  auto built = loader.BuildScene(SceneLoader::ScenePath(settings().assets_dir, name));
  if (!built) {
    spdlog::error("scene '{}' could not be loaded; staying on '{}'", name, active_scene_);
    return false;
  }
  // Every element that does not survive scene loads goes, with its callbacks.
  for (auto& r : roots_) {
    if (!r->dont_destroy_on_load_) Destroy(r.get());
  }
  RemoveDestroyed();
  size_t first_new = roots_.size();
  for (auto& r : *built) roots_.push_back(r);
  HierarchyChanged();
  active_scene_ = name;
  ++scene_loads_;
  std::vector<std::shared_ptr<Element>> fresh(
      roots_.begin() + static_cast<std::ptrdiff_t>(first_new), roots_.end());
  for (auto& r : fresh) WakeSubtree(*r);  // a woken component may destroy its copy
  RemoveDestroyed();
  return true;
}

namespace {
Element* FindIn(const std::vector<std::shared_ptr<Element>>& list, std::string_view name,
                bool active_only) {
  for (auto& e : list) {
    if (e->destroyed()) continue;
    if (active_only && !e->active_self()) continue;
    if (e->name() == name) return e.get();
    if (Element* f = FindIn(e->children(), name, active_only)) return f;
  }
  return nullptr;
}
}  // namespace

Element* Engine::Find(std::string_view name) const {
  return FindIn(roots_, name, true);
}

Element* Engine::FindIncludingInactive(std::string_view name) const {
  return FindIn(roots_, name, false);
}

Element* Engine::CreateElement(std::string name, Element* parent) {
  auto e = std::make_shared<Element>(std::move(name));
  e->engine_ = this;
  e->parent_ = parent;
  if (parent) {
    parent->children_.push_back(e);
  } else {
    roots_.push_back(e);
  }
  HierarchyChanged();
  return e.get();
}

Element* Engine::Instantiate(std::string_view prefab, Element* parent) {
  SceneLoader loader(*this);
  auto root = loader.BuildPrefab(SceneLoader::PrefabPath(settings().assets_dir, prefab), parent);
  if (!root) {
    spdlog::error("prefab '{}' could not be instantiated", prefab);
    return nullptr;
  }
  if (parent) {
    parent->children_.push_back(root);
  } else {
    roots_.push_back(root);
  }
  HierarchyChanged();
  WakeSubtree(*root);
  return root.get();
}

Component* Engine::AddComponent(Element& element, std::unique_ptr<Component> component) {
  Component* c = component.get();
  c->element_ = &element;
  c->engine_ = this;
  element.components_.push_back(std::move(component));
  HierarchyChanged();
  if (element.active_in_hierarchy()) WakeComponent(*c);
  return c;
}

void Engine::Destroy(Element* element) {
  if (!element || element->destroyed_) return;
  std::function<void(Element&)> mark = [&](Element& e) {
    e.destroyed_ = true;
    for (auto& c : e.children_) mark(*c);
  };
  mark(*element);
  any_destroyed_ = true;
  HierarchyChanged();
}

void Engine::DontDestroyOnLoad(Element* element) {
  if (!element) return;
  Element* root = element;
  while (root->parent_) root = root->parent_;
  root->dont_destroy_on_load_ = true;
}

// ---- Lifecycle ------------------------------------------------------------

void Engine::WakeComponent(Component& c) {
  if (c.destroyed_ || c.element_->destroyed_) return;
  if (!c.awoken_) {
    c.awoken_ = true;
    CallGuarded("Awake", c, [&] { c.Awake(); });
    if (c.element_->destroyed_) return;  // a single instance removed its copy
  }
  if (!c.enabled_) {
    c.enabled_ = true;
    HierarchyChanged();
    CallGuarded("OnEnable", c, [&] { c.OnEnable(); });
  }
}

void Engine::WakeSubtree(Element& element) {
  if (!element.active_in_hierarchy()) return;
  auto keep = element.shared_from_this();
  // Index loops: a callback may add components or children.
  for (size_t i = 0; i < element.components_.size(); ++i) {
    WakeComponent(*element.components_[i]);
    if (element.destroyed_) return;
  }
  for (size_t i = 0; i < element.children_.size(); ++i) {
    auto child = element.children_[i];
    if (child->active_) WakeSubtree(*child);
  }
}

void Engine::DisableSubtree(Element& element) {
  for (auto& c : element.components_) {
    if (c->enabled_ && !c->destroyed_) {
      c->enabled_ = false;
      HierarchyChanged();
      CallGuarded("OnDisable", *c, [&] { c->OnDisable(); });
    }
  }
  for (auto& child : element.children_) DisableSubtree(*child);
}

// One walk for the three flat lists. Components of inactive subtrees are never
// enabled (deactivation disables them), so below an inactive element only audio
// sources count; destroyed elements are left out at once, although they go only
// at the end of the iteration.
void Engine::CollectLists(const Element& e, bool active) {
  if (e.destroyed_) return;
  if (e.audio) audio_.push_back(const_cast<Element*>(&e));
  active = active && e.active_;
  if (active) {
    for (auto& c : e.components_) {
      if (!c->enabled_ || c->destroyed_) continue;
      enabled_.push_back(c.get());
      if (c->frame_callbacks_ & kCallsFixedUpdate) fixed_updated_.push_back(c.get());
      if (c->frame_callbacks_ & kCallsUpdate) updated_.push_back(c.get());
      if (!c->started_) unstarted_.push_back(c.get());
    }
  }
  for (auto& child : e.children_) CollectLists(*child, active);
}

void Engine::RefreshLists() {
  if (!lists_stale_) return;
  lists_stale_ = false;
  if (pass_depth_ > 0) {
    // A pass walks one of these buffers now: they move aside, whole, until it
    // is over (EndPass), and the lists are built anew in fresh ones.
    for (auto* list : {&enabled_, &fixed_updated_, &updated_}) {
      retired_lists_.push_back(std::move(*list));
      *list = {};
    }
  }
  enabled_.clear();
  fixed_updated_.clear();
  updated_.clear();
  unstarted_.clear();
  audio_.clear();
  for (auto& r : roots_) CollectLists(*r, true);
}

std::vector<Component*>& Engine::PassList(const std::vector<Component*>& from) {
  if (pass_buffers_.size() <= pass_depth_) pass_buffers_.resize(pass_depth_ + 1);
  auto& buffer = pass_buffers_[pass_depth_];
  buffer.assign(from.begin(), from.end());
  return buffer;
}

void Engine::DestroyNow(std::shared_ptr<Element> element) {
  std::function<void(Element&)> finish = [&](Element& e) {
    for (auto& c : e.components_) {
      if (c->destroyed_) continue;
      if (c->enabled_) {
        c->enabled_ = false;
        CallGuarded("OnDisable", *c, [&] { c->OnDisable(); });
      }
      if (c->awoken_) CallGuarded("OnDestroy", *c, [&] { c->OnDestroy(); });
      c->destroyed_ = true;
      c->tasks_.clear();  // a task ends with its owner
    }
    for (auto& child : e.children_) finish(*child);
    if (e.audio && e.audio->output_id) audio().Stop(e.audio->output_id);
  };
  finish(*element);
  auto& list = element->parent_ ? element->parent_->children_ : roots_;
  list.erase(std::remove(list.begin(), list.end(), element), list.end());
  HierarchyChanged();
}

void Engine::RemoveDestroyed() {
  // OnDestroy may destroy more elements: repeat until nothing is marked.
  for (int round = 0; any_destroyed_ && round < 16; ++round) {
    any_destroyed_ = false;
    std::vector<std::shared_ptr<Element>> doomed;
    std::function<void(const std::vector<std::shared_ptr<Element>>&)> walk =
        [&](const std::vector<std::shared_ptr<Element>>& list) {
          for (auto& e : list) {
            if (e->destroyed_) {
              doomed.push_back(e);  // its subtree goes with it
            } else {
              walk(e->children_);
            }
          }
        };
    walk(roots_);
    for (auto& e : doomed) DestroyNow(e);
  }
}

}  // namespace pd::platform
