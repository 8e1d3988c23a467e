// A minimal engine with the surviving "Library" element and the game-server link
// on it, pointed at the test's own game server, and a scriptable device
// identity. The link's waits are ones a loaded machine meets; a test that waits
// one out on purpose shortens it through engine().mutable_settings() before it
// connects.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "net/networking_manager.h"
#include "platform/engine.h"
#include "session/data.h"
#include "session/library.h"
#include "support/loopback.h"
#include "support/wait.h"

namespace pd::net {

// Reaches the link's private dispatcher and state, for the handler table.
struct NetworkingManagerTestAccess {
  static void Deliver(NetworkingManager& m, uint16_t tag, std::span<const uint8_t> payload) {
    m.OnMessageReceived(tag, payload);
  }
  static void SetLibrary(NetworkingManager& m, session::Library* library) { m.library = library; }
  static session::Library* library(const NetworkingManager& m) { return m.library; }
  static platform::LinkClient& client(NetworkingManager& m) { return *m.client; }
};

class FakeDevice : public platform::DeviceIdentity {
 public:
  std::string unique_id = "n/a";
  std::optional<std::string> android_id;  // nullopt: the bridge fails
  std::string bridge_error = "bridge unavailable in this test";

  std::string UniqueDeviceId() override { return unique_id; }
  Result<std::string> SecureSetting(const std::string& name) override {
    if (name == "android_id" && android_id) return *android_id;
    return Fail(bridge_error);
  }
};

class LinkFixture {
 public:
  LinkFixture(const std::string& server_address, uint16_t server_port)
      : engine_(MakeServices(server_address, server_port, &device_)) {
    Init();
  }
  // Pointed at a port of its own where nothing listens.
  LinkFixture()
      : nowhere_(std::make_unique<pd::testing::RefusingPort>()),
        engine_(MakeServices(nowhere_->address(), nowhere_->port(), &device_)) {
    Init();
  }

  platform::Engine& engine() { return engine_; }
  session::Library& library() { return *library_; }
  NetworkingManager& link() { return *link_; }
  FakeDevice& device() { return *device_; }

  // Runs loop iterations (which drain the received messages) until `pred` holds;
  // bounded by pd::testing::kPatience of real time.
  template <class Pred>
  bool PumpUntil(Pred pred) {
    return pd::testing::WaitUntil(
        [&] {
          engine_.RunIteration();
          return pred();
        },
        pd::testing::kPatience, std::chrono::milliseconds(5));
  }

  // Waits (bounded) for the link to notice a lost connection.
  bool WaitLinkDown() {
    return pd::testing::WaitUntil([&] { return !link_->IsConnected(); });
  }

 private:
  void Init() {
    session::Data::ResetForTest();
    platform::Element* carrier = engine_.CreateElement("Library");
    library_ = engine_.AddComponent<session::Library>(*carrier);
    link_ = NetworkingManager::Instance();
  }

  static platform::EngineServices MakeServices(const std::string& address, uint16_t port,
                                               FakeDevice** device_out) {
    platform::EngineServices s;
    s.settings.game_server_address = address;
    s.settings.game_server_port = port;
    s.settings.connect_timeout_s = 20;
    s.settings.handshake_timeout_s = 20;
    s.settings.id_assign_timeout_s = 20;
    s.settings.max_frame_bytes = 1024 * 1024;
    s.settings.app_version = "1.0.0";
    auto device = std::make_unique<FakeDevice>();
    *device_out = device.get();
    s.device = std::move(device);
    return s;
  }

  FakeDevice* device_ = nullptr;
  std::unique_ptr<pd::testing::RefusingPort> nowhere_;  // before engine_, which is pointed at it
  platform::Engine engine_;
  session::Library* library_ = nullptr;
  NetworkingManager* link_ = nullptr;
};

}  // namespace pd::net
