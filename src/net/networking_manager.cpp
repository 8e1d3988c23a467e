// NetworkingManager: the single instance, the connection, the re-login after a
// reconnection, the logout signal, the device identifier and the dispatcher.
#include "net/networking_manager.h"

#include <spdlog/spdlog.h>

#include "platform/engine.h"
#include "platform/md5.h"
#include "session/library.h"
#include "wire/link_token.h"

namespace pd::net {

using session::FindLibrary;
using session::Library;

PD_REGISTER_COMPONENT(NetworkingManager, "NetworkingManager");

NetworkingManager* NetworkingManager::instance = nullptr;

NetworkingManager::NetworkingManager() : client(platform::MakeLinkClient()) {}

NetworkingManager::~NetworkingManager() {
  StopBackgroundConnect();
  if (instance == this) instance = nullptr;
}

NetworkingManager* NetworkingManager::Instance() {
  // A destroyed component counts as absent: OnDestroy clears `instance`, but only at
  // the end of the iteration in which its element was destroyed.
  if (instance && !instance->element().destroyed()) return instance;
  platform::Engine* engine = platform::Engine::Current();
  if (!engine) {
    spdlog::error("NetworkingManager: no engine is running");
    return nullptr;
  }
  platform::Element* carrier = engine->Find("Library");
  if (!carrier) {
    spdlog::error("NetworkingManager: no element \"Library\" to carry the game-server link");
    return nullptr;
  }
  if (auto* existing = carrier->GetComponent<NetworkingManager>()) {
    instance = existing;
    return instance;
  }
  instance = engine->AddComponent<NetworkingManager>(*carrier);
  return instance;
}

NetworkingManager* NetworkingManager::Existing() {
  if (instance && !instance->element().destroyed()) return instance;
  platform::Engine* engine = platform::Engine::Current();
  platform::Element* carrier = engine ? engine->Find("Library") : nullptr;
  return carrier ? carrier->GetComponent<NetworkingManager>() : nullptr;
}

void NetworkingManager::Awake() {
  if (!instance) instance = this;
  // Received messages are queued by the client's receive thread and handled here,
  // on the main thread, at the start of each loop iteration: the dispatcher and the
  // handlers therefore never race the screen code that reads and clears the flags.
  // The frames that the iteration sends are collected and go out at its end in
  // one write: with Nagle's algorithm on, a frame written right after one that
  // needs no answer would wait for the server's delayed ACK.
  hook_id_ = engine().AddIterationHook([this] {
    client->BeginBatch();
    DeliverBackgroundOutcome();
    DrainReceived();
  });
  end_hook_id_ = engine().AddIterationEndHook([this] { client->Flush(); });
}

void NetworkingManager::OnDestroy() {
  for (int* id : {&hook_id_, &end_hook_id_}) {
    if (*id != 0) engine().RemoveIterationHook(*id);
    *id = 0;
  }
  if (instance == this) instance = nullptr;
  StopBackgroundConnect();
  client->Flush();
  client->Disconnect();
}

void NetworkingManager::DrainReceived() {
  auto messages = client->TakeMessages();
  // Messages reach the dispatcher only once a Connect found the Library.
  if (!library) {
    if (!messages.empty())
      spdlog::warn("NetworkingManager: {} message(s) dropped: no Library", messages.size());
    return;
  }
  for (auto& message : messages) OnMessageReceived(message.tag, message.payload);
}

Result<void> NetworkingManager::Connect() {
  // A background attempt in progress counts as Connecting.
  if (connect_pending_) return Fail("a connection attempt is in progress");
  switch (client->state()) {
    case ::pd::platform::ConnectionState::Connecting:
      return Fail("a connection attempt is in progress");
    case ::pd::platform::ConnectionState::Connected:
      return Ok();
    default:
      break;
  }
  const platform::Settings& settings = engine().settings();
  client->set_limits(platform::MessageClientLimits::FromSettings(settings));
  return ConnectFinished(client->Connect(settings.game_server_address,
                                         static_cast<uint16_t>(settings.game_server_port)));
}

void NetworkingManager::ConnectInBackground(std::function<void(Result<void>)> done) {
  if (connect_pending_ || client->state() == ::pd::platform::ConnectionState::Connecting)
    return done(Fail("a connection attempt is in progress"));
  if (client->state() == ::pd::platform::ConnectionState::Connected) return done(Ok());
  const platform::Settings& settings = engine().settings();
  client->set_limits(platform::MessageClientLimits::FromSettings(settings));
  connect_pending_ = true;
  connect_done_ = std::move(done);
  client->BeginConnect(settings.game_server_address,
                       static_cast<uint16_t>(settings.game_server_port));
}

void NetworkingManager::DeliverBackgroundOutcome() {
  if (!connect_pending_) return;
  std::optional<Result<void>> outcome = client->TakeConnectOutcome();
  if (!outcome) return;
  connect_pending_ = false;
  Result<void> connected = ConnectFinished(*outcome);
  auto done = std::move(connect_done_);
  connect_done_ = nullptr;
  if (done) done(std::move(connected));
  // The messages that waited for this attempt go out now, behind whatever its
  // caller sent first.
  SendWaiting();
}

void NetworkingManager::StopBackgroundConnect() {
  if (!connect_pending_) return;
  // The attempt fails at once; its outcome is not handed to anyone.
  client->Shutdown();
  connect_pending_ = false;
  connect_done_ = nullptr;
}

Result<void> NetworkingManager::ConnectFinished(const Result<void>& outcome) {
  if (!outcome) {
    const platform::Settings& settings = engine().settings();
    spdlog::warn("NetworkingManager: cannot connect to {}:{}: {}", settings.game_server_address,
                 settings.game_server_port, outcome.error().message);
    return outcome;
  }
  if (client->IsConnected()) ++link_generation_;
  // Once found, `library` stays set: a later connection that cannot find the
  // element keeps the one it has.
  if (Library* found = FindLibrary(engine())) library = found;
  if (!library) spdlog::error("NetworkingManager: connected, but no Library component was found");
  return Ok();
}

bool NetworkingManager::back_to_logging_in() {
  if (!library) return false;
  if (!IsConnected()) {
    spdlog::info("not connected");
    logOut();
    return false;
  }
  auto email = library->String("email");
  if (!email) {
    spdlog::error("NetworkingManager: re-login without a signed-in e-mail address; nothing sent");
    return false;
  }
  // The link token follows as an extra last string, so the server can tell the
  // signed-in player from someone who merely knows the address. It is a one-way
  // hash of the session: the plain link never carries the session itself.
  wire::PayloadWriter w;
  w.WriteString(*email).WriteString(wire::LinkToken(library->session));
  if (auto sent = client->Send(wire::Tags::RECONNECT_ME, w.bytes()); sent) {
    bound_generation_ = link_generation_;
  } else {
    spdlog::warn("NetworkingManager: RECONNECT_ME not sent: {}", sent.error().message);
  }
  return true;
}

std::vector<UpdateAnswer> NetworkingManager::TakeUpdateAnswers() {
  if (update_answers_.empty()) return {};
  std::vector<UpdateAnswer> taken(std::make_move_iterator(update_answers_.begin()),
                                  std::make_move_iterator(update_answers_.end()));
  update_answers_.clear();
  return taken;
}

void NetworkingManager::logOut() {
  if (!library) return;
  spdlog::info("logOut");
  library->INACTIVITY_DISCONNECT = true;
}

Result<std::string> NetworkingManager::GetDeviceID() {
  platform::Engine* engine = platform::Engine::Current();
  if (!engine) return Fail("no engine is running");
  PD_TRY_ASSIGN(std::string secure_id, engine->device().SecureSetting("android_id"));
  return platform::Md5Hex(secure_id);
}

void NetworkingManager::OnMessageReceived(uint16_t tag, std::span<const uint8_t> payload) {
  if (!library) return;
  library->debug_text = "Message received" + wire::TagText(tag);
  wire::PayloadReader reader(payload);
  switch (tag) {
    case wire::Tags::VERSION_MISSMATCH:
      return versionMissmatch();
    case wire::Tags::PLAYER_DATA:
      return player_data(reader);
    case wire::Tags::UPDATE:
      return update_received(reader);
    case wire::Tags::BUY:
      return bought(reader);
    case wire::Tags::VIDEO:
      return video();
    case wire::Tags::DELETE_ACCOUNT:
      return delete_acccount();
    case wire::Tags::INACTIVITY_DISCONNECT:
      return logOut();
    case wire::Tags::PREVIOUS_WINNERS:
      return previousWinnersArrived(reader);
    case wire::Tags::DEVICE_ID:
      return device_id();
    case wire::Tags::FETCH_CHAT:
      return chat_fetched(reader);
    case wire::Tags::SEND_CHAT:
      return chat_send_received(reader);
    case wire::Tags::REPORT_CHAT:
      return chat_reported(reader);
    case wire::Tags::LEADERBOARD:
      return leaderboardArrived(reader);
    default:
      return;  // no handler: only the status line changes
  }
}

}  // namespace pd::net
