// The production game link: each hook forwards to the link component on the
// surviving "Library" element, added there at first use.
#include "net/game_link.h"

#include <utility>

#include "net/networking_manager.h"

namespace pd::net {

namespace {

// A function-local static is built at the first call, so no initialization order matters; the
// reference lets the setter replace the value.
std::optional<GameLink>& LinkOverride() {
  static std::optional<GameLink> link;
  return link;
}

// The hooks capture nothing and look the component up at each call, so a destroyed one is never
// reached through a stale pointer.
GameLink ProductionGameLink() {
  GameLink link;
  link.is_connected = [] {
    // Instance() may add the component, so even this query can create it.
    NetworkingManager* nm = NetworkingManager::Instance();
    return nm && nm->ConnectionState() == platform::ConnectionState::Connected;
  };
  link.connect = [](std::function<void(Result<void>)> done) {
    NetworkingManager* nm = NetworkingManager::Instance();
    // Reports the failure at once, so the caller still gets an outcome; the request hooks below
    // just send nothing.
    if (!nm) return done(Fail("no link component (no \"Library\" element)"));
    nm->ConnectInBackground(std::move(done));
  };
  link.get_initial_data = [](const std::string& email) {
    if (NetworkingManager* nm = NetworkingManager::Instance()) nm->GetInitialData(email);
  };
  link.send_chat = [](const std::string& text) {
    if (NetworkingManager* nm = NetworkingManager::Instance()) nm->send_chat(text);
  };
  link.fetch_chat = [] {
    if (NetworkingManager* nm = NetworkingManager::Instance()) nm->fetch_chat();
  };
  link.fetch_leaderboard = [] {
    if (NetworkingManager* nm = NetworkingManager::Instance()) nm->fetchLeaderboard();
  };
  link.fetch_results = [] {
    if (NetworkingManager* nm = NetworkingManager::Instance()) nm->fetch_results();
  };
  link.delete_account = [] {
    if (NetworkingManager* nm = NetworkingManager::Instance()) nm->DeleteAccount();
  };
  return link;
}

}  // namespace

// Don't keep the reference across SetGameLinkForTest: nullopt destroys the scripted link it refers
// to.
const GameLink& CurrentGameLink() {
  static const GameLink production = ProductionGameLink();
  return LinkOverride() ? *LinkOverride() : production;
}

void SetGameLinkForTest(std::optional<GameLink> link) {
  LinkOverride() = std::move(link);
}

}  // namespace pd::net
