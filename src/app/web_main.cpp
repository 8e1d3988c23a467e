// prizedraw in a browser: the web host's entry point. main() returns at once
// and the browser runs the loop from then on (web_host.h).
#include <spdlog/spdlog.h>

#include "app/web_host.h"
#include "platform/component.h"

int main() {
  spdlog::set_pattern("[%l] %v");
  if (!pd::platform::ComponentRegistry::Global().Contains("Titlescreen")) {
    spdlog::warn("the title screen's controller is not registered in this build");
  }
  pd::app::StartWebHost();
  return 0;
}
