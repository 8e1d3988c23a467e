// The send operations: one per outgoing message, each with its `loading` rule
// and the reconnect it makes when the link is down. Nothing is queued: a message
// that cannot go out at the moment of the call is lost.
#include <spdlog/spdlog.h>

#include "net/networking_manager.h"
#include "platform/engine.h"
#include "session/library.h"
#include "wire/link_token.h"

namespace pd::net {

void NetworkingManager::Send(wire::Tag tag, const wire::PayloadWriter& payload, bool raises_loading,
                             Reconnect reconnect) {
  if (raises_loading) {
    // Before the first successful Connect there is no Library: the operation
    // ends here without effect.
    if (!library) return;
    library->loading = true;
  }
  if (!IsConnected()) {
    switch (reconnect) {
      case Reconnect::kNone:
        return;
      case Reconnect::kReLogin:
        // RECONNECT_ME goes first so the server knows the player on the new
        // connection before the operation's own message follows.
        TryReconnect();
        if (!back_to_logging_in()) return;
        break;
      case Reconnect::kInitialData: {
        TryReconnect();
        if (!library) return;
        auto email = library->String("email");
        if (!email) {
          spdlog::error(
              "NetworkingManager: reconnect without a signed-in e-mail address; {} not sent",
              TagText(tag));
          return;
        }
        GetInitialData(*email);
        break;
      }
    }
  }
  // Still down: the message is lost, since nothing is queued (see above).
  if (!IsConnected()) return;
  if (auto sent = client->Send(tag, payload.bytes()); !sent)
    spdlog::warn("NetworkingManager: {} not sent: {}", TagText(tag), sent.error().message);
}

void NetworkingManager::GetInitialData(const std::string& email) {
  if (!library) return;
  library->loading = true;
  library->debug_text = "GetInitialData";
  if (!IsConnected()) return;
  wire::PayloadWriter w;
  w.WriteString(email).WriteString(engine().settings().app_version);
  const std::string device = engine().device().UniqueDeviceId();
  if (device != "n/a") {
    w.WriteString(device);
  } else {
    auto id = GetDeviceID();
    // A failing bridge is reported to the server as its description instead of an id.
    w.WriteString(id ? *id : id.error().message);
  }
  // The link token (a one-way hash of the session) as an extra last string binds
  // the request to the sign-in without putting the session on the plain link.
  w.WriteString(wire::LinkToken(library->session));
  if (auto sent = client->Send(wire::Tags::SET_NAME, w.bytes()); !sent) {
    spdlog::warn("NetworkingManager: SET_NAME not sent: {}", sent.error().message);
    return;
  }
  bound_generation_ = link_generation_;
}

void NetworkingManager::DeleteAccount() {
  if (!IsConnected()) {
    TryReconnect();
    if (!back_to_logging_in()) return;  // logged out already when the link stayed down
  }
  if (!IsConnected()) return logOut();
  if (auto sent = client->Send(wire::Tags::DELETE_ACCOUNT, {}); !sent)
    spdlog::warn("NetworkingManager: DELETE_ACCOUNT not sent: {}", sent.error().message);
}

namespace {
wire::PayloadWriter OneString(const std::string& s) {
  wire::PayloadWriter w;
  w.WriteString(s);
  return w;
}
}  // namespace

void NetworkingManager::click() {
  SendEmpty(wire::Tags::CLICK, true, Reconnect::kNone);
}
void NetworkingManager::buy(const std::string& type) {
  Send(wire::Tags::BUY, OneString(type), true, Reconnect::kReLogin);
}
void NetworkingManager::advert_start() {
  SendEmpty(wire::Tags::ADVERT_START, true, Reconnect::kReLogin);
}
void NetworkingManager::advert_stop() {
  SendEmpty(wire::Tags::ADVERT_STOP, true, Reconnect::kReLogin);
}
void NetworkingManager::video_watched() {
  SendEmpty(wire::Tags::VIDEO, true, Reconnect::kReLogin);
}
void NetworkingManager::advert_completed(const std::string& ad_company, const std::string& award) {
  wire::PayloadWriter w = OneString(ad_company);
  if (!award.empty()) w.WriteString(award);
  Send(wire::Tags::ADVERT_COMPLETED, w, true, Reconnect::kReLogin);
}
void NetworkingManager::pause() {
  SendEmpty(wire::Tags::PAUSE, true, Reconnect::kReLogin);
}
void NetworkingManager::unpause() {
  SendEmpty(wire::Tags::UNPAUSE, true, Reconnect::kReLogin);
}
void NetworkingManager::maintenance() {
  SendEmpty(wire::Tags::MAINTENANCE, true, Reconnect::kReLogin);
}
void NetworkingManager::track_click() {
  SendEmpty(wire::Tags::TRACK_CLICK, true, Reconnect::kReLogin);
}
void NetworkingManager::ratic() {
  SendEmpty(wire::Tags::RATIC, true, Reconnect::kReLogin);
}
void NetworkingManager::fetch_update() {
  SendEmpty(wire::Tags::FETCH_UPDATE, true, Reconnect::kReLogin);
}
void NetworkingManager::boost_on() {
  SendEmpty(wire::Tags::BOOST_ON, true, Reconnect::kReLogin);
}
void NetworkingManager::boost_off() {
  SendEmpty(wire::Tags::BOOST_OFF, true, Reconnect::kReLogin);
}
void NetworkingManager::advert_completed_video(const std::string& award) {
  if (award.empty())
    return SendEmpty(wire::Tags::ADVERT_COMPLETED_VIDEO, true, Reconnect::kReLogin);
  Send(wire::Tags::ADVERT_COMPLETED_VIDEO, OneString(award), true, Reconnect::kReLogin);
}
void NetworkingManager::videos_on() {
  SendEmpty(wire::Tags::VIDEO_ON, true, Reconnect::kReLogin);
}
void NetworkingManager::videos_off() {
  SendEmpty(wire::Tags::VIDEO_OFF, true, Reconnect::kReLogin);
}
void NetworkingManager::fetch_results() {
  SendEmpty(wire::Tags::PREVIOUS_WINNERS, false, Reconnect::kReLogin);
}
void NetworkingManager::buyBoost(int32_t amount) {
  wire::PayloadWriter w;
  w.WriteInt32(amount);
  Send(wire::Tags::BUY_BOOST, w, true, Reconnect::kReLogin);
}
void NetworkingManager::fetch_chat() {
  SendEmpty(wire::Tags::FETCH_CHAT, false, Reconnect::kInitialData);
}
void NetworkingManager::send_chat(const std::string& chat_message) {
  Send(wire::Tags::SEND_CHAT, OneString(chat_message), false, Reconnect::kInitialData);
}
void NetworkingManager::report_chat(const std::string& chat_message) {
  Send(wire::Tags::REPORT_CHAT, OneString(chat_message), false, Reconnect::kInitialData);
}
void NetworkingManager::fetchSudoku() {
  SendEmpty(wire::Tags::FETCH_SUDOKU, false, Reconnect::kInitialData);
}
void NetworkingManager::block_chat(const std::string& chat_message) {
  Send(wire::Tags::BLOCK_CHAT, OneString(chat_message), false, Reconnect::kInitialData);
}
void NetworkingManager::fetchLeaderboard() {
  SendEmpty(wire::Tags::LEADERBOARD, false, Reconnect::kInitialData);
}

}  // namespace pd::net
