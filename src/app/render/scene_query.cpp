/*
 * Answers what is visible in the element tree, for one element or for the whole scene. IsShown
 * looks upward through the parents, while DisplayedText and DumpScene search downward and stop at
 * hidden branches. All of them only read the tree.
 */
#include "app/render/scene_query.h"

#include <fmt/format.h>

#include "platform/engine.h"

namespace pd::app::render {

bool IsShown(const platform::Element& element) {
  if (element.destroyed() || !element.active_in_hierarchy()) return false;
  for (const platform::Element* e = &element; e; e = e->parent()) {
    if (e->canvas && !e->canvas->enabled) return false;
  }
  return true;
}

namespace {

// Depth first, in child order: a child's own text comes before its descendants', and those before
// the next sibling's. A facet with an empty string still ends the search.
const platform::TextFacet* FirstActiveText(const platform::Element& e) {
  for (auto& child : e.children()) {
    if (!child->active_self() || child->destroyed()) continue;
    if (child->text) return &*child->text;
    if (auto* t = FirstActiveText(*child)) return t;
  }
  return nullptr;
}

// Quotes a text on one line so that a dump stays one element a line.
std::string Quote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '"') {
      out += "\\\"";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Checking only the element's own state is enough, since the recursion never enters a hidden
// parent.
void DumpElement(const platform::Element& e, int depth, std::string& out) {
  if (e.destroyed() || !e.active_self()) return;
  if (e.canvas && !e.canvas->enabled) return;
  std::string line(static_cast<size_t>(depth) * 2, ' ');
  line += e.name().empty() ? "(unnamed)" : e.name();
  if (e.canvas) line += fmt::format(" [canvas {}]", e.canvas->sort_order);
  if (e.button) {
    line += e.button->interactable ? " button" : " button(disabled)";
    if (!e.button->image.empty()) line += " " + e.button->image;
  }
  if (e.toggle) line += e.toggle->on ? " toggle(on)" : " toggle(off)";
  if (e.slider) line += fmt::format(" slider({:.2f})", e.slider->value);
  if (e.input) {
    // A password field is dumped masked: dumps end up in logs.
    std::string shown = e.input->password ? std::string(e.input->text.size(), '*') : e.input->text;
    line += " input " + Quote(shown);
  }
  if (e.image && !e.image->sprite.empty()) line += " image " + e.image->sprite;
  if (e.animator) {
    for (auto& [k, v] : e.animator->bools) {
      if (v) line += " anim(" + k + ")";
    }
  }
  if (e.text) line += " " + Quote(e.text->text);
  out += line + "\n";
  for (auto& child : e.children()) DumpElement(*child, depth + 1, out);
}

}  // namespace

std::string DisplayedText(const platform::Element& element) {
  // An empty input field yields an empty string; it does not fall back to a label.
  if (element.input) return element.input->text;
  if (element.text) return element.text->text;
  if (auto* t = FirstActiveText(element)) return t->text;
  return "";
}

std::string DumpScene(const platform::Engine& engine) {
  std::string out = fmt::format("scene {}\n", engine.active_scene());
  // Roots start at depth 1, which indents them two spaces below the scene header.
  for (auto& root : engine.roots()) DumpElement(*root, 1, out);
  return out;
}

}  // namespace pd::app::render
