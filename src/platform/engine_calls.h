// How the engine calls into a component: guarded, so that what a component
// throws is logged and goes no further (no exception crosses a component).
// Internal to the engine's own files.
#pragma once

#include <exception>

#include <spdlog/spdlog.h>

#include "platform/engine.h"

namespace pd::platform {

template <class Fn>
void Engine::CallGuarded(const char* what, Component& c, Fn&& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    spdlog::error("{}.{} failed: {}", c.type_name(), what, e.what());
  } catch (...) {
    spdlog::error("{}.{} failed with an unknown exception", c.type_name(), what);
  }
}

}  // namespace pd::platform
