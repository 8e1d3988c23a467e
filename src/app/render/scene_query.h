// What the player can see of the scene graph, as the runner asserts it and dumps it.
#pragma once

#include <string>

#include "platform/element.h"

namespace pd {
namespace platform {
class Engine;
}  // namespace platform
}  // namespace pd

namespace pd::app::render {

// Shown: active in the hierarchy, not destroyed, and under no disabled canvas.
bool IsShown(const platform::Element& element);

// The text a player reads on an element: its input field's text, else its text
// facet, else the first text facet among its active children (a button's label).
std::string DisplayedText(const platform::Element& element);

// The visible scene as indented text, one element a line, hidden subtrees left out:
//   Canvas_Main [canvas 0]
//     LoginButton button "Sign in"
std::string DumpScene(const platform::Engine& engine);

}  // namespace pd::app::render
