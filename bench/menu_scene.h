// The real Main scene for the menu's benchmarks: a surviving "Library" as the
// title scene leaves it, a link that reports itself connected and sends nothing,
// and the first frame run (start-up done).
#pragma once

#include <optional>
#include <string>

#include "menu/main_menu.h"
#include "platform/engine.h"
#include "session/data.h"
#include "session/library.h"
#include "support/harness.h"

namespace pd::bench {

struct MenuScene {
  testing::Harness harness;
  Library* library = nullptr;
  MainMenu* menu = nullptr;

  MenuScene() {
    Data::ResetForTest();
    Data::Instance().player.first_login = 1;  // no puzzle-key reset in the loop
    platform::Element* carrier = harness.engine().CreateElement("Library");
    library = harness.engine().AddComponent<Library>(*carrier);
    library->strings["email"] = "bench@example.com";
    MenuLink link;
    link.is_connected = [] { return true; };
    link.connect = [](std::function<void(bool)> done) { done(true); };
    link.get_initial_data = [](const std::string&) {};
    MainMenu::SetMenuLinkForTest(link);
    harness.engine().LoadSceneNow("Main");
    menu = harness.engine().Find("Main Camera")->GetComponent<MainMenu>();
    harness.RunFrame(1.0 / 50.0);
  }
  ~MenuScene() { MainMenu::SetMenuLinkForTest(std::nullopt); }
  MenuScene(const MenuScene&) = delete;
  MenuScene& operator=(const MenuScene&) = delete;
};

}  // namespace pd::bench
