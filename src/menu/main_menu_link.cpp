// The production link of the main menu's start-up: the game-server link
// component on the surviving "Library" element.
#include <spdlog/spdlog.h>

#include "menu/main_menu.h"
#include "net/networking_manager.h"

namespace pd {

// Builds the set of functions through which the menu reaches the game server. Each one looks up
// the NetworkingManager when it is called and keeps no pointer, so the link can be made before the
// manager exists. With no manager, is_connected answers false and the requests do nothing and
// report nothing.
MenuLink ProductionMenuLink() {
  MenuLink link;
  link.is_connected = [] {
    net::NetworkingManager* nm = net::NetworkingManager::Instance();
    return nm && nm->ConnectionState() == platform::ConnectionState::Connected;
  };
  link.connect = [](std::function<void(bool)> done) {
    net::NetworkingManager* nm = net::NetworkingManager::Instance();
    // The caller still gets its answer, but `done` then runs before connect returns, so it must be
    // ready for that.
    if (!nm) return done(false);
    nm->ConnectInBackground(std::move(done));
  };
  link.get_initial_data = [](const std::string& email) {
    if (net::NetworkingManager* nm = net::NetworkingManager::Instance()) nm->GetInitialData(email);
  };
  link.send_chat = [](const std::string& text) {
    if (net::NetworkingManager* nm = net::NetworkingManager::Instance()) nm->send_chat(text);
  };
  link.fetch_chat = [] {
    if (net::NetworkingManager* nm = net::NetworkingManager::Instance()) nm->fetch_chat();
  };
  link.fetch_leaderboard = [] {
    if (net::NetworkingManager* nm = net::NetworkingManager::Instance()) nm->fetchLeaderboard();
  };
  link.fetch_results = [] {
    if (net::NetworkingManager* nm = net::NetworkingManager::Instance()) nm->fetch_results();
  };
  link.delete_account = [] {
    if (net::NetworkingManager* nm = net::NetworkingManager::Instance()) nm->DeleteAccount();
  };
  return link;
}

}  // namespace pd
