// A minimal engine with the surviving "Library" element and the game-server link
// on it, short link timeouts and a scriptable device identity.
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "net/networking_manager.h"
#include "platform/engine.h"
#include "session/data.h"
#include "session/library.h"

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
  explicit LinkFixture(const std::string& server_address)
      : engine_(MakeServices(server_address, &device_)) {
    session::Data::ResetForTest();
    platform::Element* carrier = engine_.CreateElement("Library");
    library_ = engine_.AddComponent<session::Library>(*carrier);
    link_ = NetworkingManager::Instance();
  }

  platform::Engine& engine() { return engine_; }
  session::Library& library() { return *library_; }
  NetworkingManager& link() { return *link_; }
  FakeDevice& device() { return *device_; }

  // Runs loop iterations (which drain the received messages) until `pred` holds;
  // bounded at about 2 s of real time.
  template <class Pred>
  bool PumpUntil(Pred pred) {
    for (int i = 0; i < 400; ++i) {
      engine_.RunIteration();
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
  }

  // Waits (bounded) for the link to notice a lost connection.
  bool WaitLinkDown() {
    for (int i = 0; i < 400 && link_->IsConnected(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return !link_->IsConnected();
  }

 private:
  static platform::EngineServices MakeServices(const std::string& address,
                                               FakeDevice** device_out) {
    platform::EngineServices s;
    s.settings.game_server_address = address;
    s.settings.game_server_port = 7781;
    s.settings.connect_timeout_s = 1;
    s.settings.handshake_timeout_s = 2;
    s.settings.id_assign_timeout_s = 2;
    s.settings.max_frame_bytes = 1024 * 1024;
    s.settings.app_version = "1.0.0";
    auto device = std::make_unique<FakeDevice>();
    *device_out = device.get();
    s.device = std::move(device);
    return s;
  }

  FakeDevice* device_ = nullptr;
  platform::Engine engine_;
  session::Library* library_ = nullptr;
  NetworkingManager* link_ = nullptr;
};

}  // namespace pd::net
