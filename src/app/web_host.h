// The web host: the client compiled to WebAssembly in a phone's browser. It
// loads the data folder from IndexedDB, builds the engine on the browser's
// implementations of the engine layer (platform/browser.h), and runs the loop
// from the browser's animation frames, drawing with WebGL2 on the page's canvas
// (the scene's portrait screen, scaled to the device's pixels and letterboxed
// on a landscape screen) and taking touch, mouse and keys, with the phone's
// keyboard brought up through a hidden text field while a field has the focus.
#pragma once

namespace pd::app {

// Starts the host and returns at once: the browser runs the loop from then on.
void StartWebHost();

}  // namespace pd::app
