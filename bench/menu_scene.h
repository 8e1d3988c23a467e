// The real Main scene for the menu's benchmarks: a surviving "Library" as the
// title scene leaves it, a link that reports itself connected and sends nothing,
// and the first frame run (start-up done).
#pragma once

#include <optional>
#include <string>

#include "menu/main_menu.h"
#include "net/game_link.h"
#include "platform/engine.h"
#include "session/data.h"
#include "session/library.h"
#include "support/harness.h"

namespace pd::bench {

struct MenuScene {
  testing::Harness harness;
  session::Library* library = nullptr;
  menu::MainMenu* menu = nullptr;

  MenuScene() {
    session::Data::ResetForTest();
    session::Data::Instance().player.first_login = 1;  // no puzzle-key reset in the loop
    platform::Element* carrier = harness.engine().CreateElement("Library");
    library = harness.engine().AddComponent<session::Library>(*carrier);
    library->strings["email"] = "bench@example.com";
    net::GameLink link;
    link.is_connected = [] { return true; };
    link.connect = [](std::function<void(Result<void>)> done) { done(Ok()); };
    link.get_initial_data = [](const std::string&) {};
    net::SetGameLinkForTest(link);
    harness.engine().LoadSceneNow("Main");
    menu = harness.engine().Find("Main Camera")->GetComponent<menu::MainMenu>();
    harness.RunFrame(1.0 / 50.0);
  }
  ~MenuScene() { net::SetGameLinkForTest(std::nullopt); }
  MenuScene(const MenuScene&) = delete;
  MenuScene& operator=(const MenuScene&) = delete;
};

}  // namespace pd::bench
