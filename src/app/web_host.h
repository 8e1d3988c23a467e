// The web host: the client compiled to WebAssembly in a phone's browser. It
// loads the data folder from IndexedDB, builds the engine on the browser's
// implementations of the engine layer (platform/browser.h), and runs the loop
// from the browser's animation frames, drawing with WebGL2 on the page's canvas
// (the scene's portrait screen, scaled to the device's pixels and letterboxed
// on a landscape screen) and taking touch, mouse and keys, with the phone's
// keyboard brought up through a hidden text field while a field has the focus.
#pragma once

#include <string_view>

namespace pd::platform {
class Element;
class Engine;
}  // namespace pd::platform

namespace pd::app {

// Starts the host and returns at once: the browser runs the loop from then on.
void StartWebHost();

// The first shown element named `name` (depth first, as Engine::Find does), with
// `text` among what it shows when `text` is given; nullptr when none. For the
// browser tests.
const platform::Element* ShownNamed(const platform::Engine& engine, std::string_view name,
                                    const char* text);

}  // namespace pd::app
