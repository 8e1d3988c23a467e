// The send operations: one per outgoing message, each with its `loading` rule
// and the reconnect it makes when the link is down. Nothing is queued: a message
// that cannot go out at the moment of the call is lost.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <utility>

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
    if (reconnect == Reconnect::kNone) return;
    // The reconnect runs in the background: the main thread goes on drawing.
    SendAfterReconnect(tag, payload, reconnect);
    return;
  }
  if (auto sent = client->Send(tag, payload.bytes()); !sent)
    spdlog::warn("NetworkingManager: {} not sent: {}", TagText(tag), sent.error().message);
}

void NetworkingManager::SendAfterReconnect(wire::Tag tag, const wire::PayloadWriter& payload,
                                           Reconnect reconnect) {
  // Before the first successful Connect there is no Library, nobody to name on
  // a new connection: the operation ends here without effect.
  if (!library) return;
  if (waiting_sends_.size() >= kMaxWaitingSends) {
    spdlog::warn(
        "NetworkingManager: {} messages wait for the link already; the oldest ({}) dropped",
        waiting_sends_.size(), TagText(waiting_sends_.front().tag));
    waiting_sends_.pop_front();
  }
  const std::span<const uint8_t> bytes = payload.bytes();
  waiting_sends_.push_back({tag, std::vector<uint8_t>(bytes.begin(), bytes.end()), reconnect});
  // An attempt under way (the menu's own, or one for an earlier message) hands
  // its outcome to SendWaiting too.
  if (!connect_pending_) ConnectInBackground([](Result<void>) {});
}

void NetworkingManager::SendWaiting() {
  if (waiting_sends_.empty()) return;
  std::deque<WaitingSend> waiting = std::exchange(waiting_sends_, {});
  if (!IsConnected()) {
    spdlog::warn("NetworkingManager: the game server cannot be reached; {} message(s) not sent",
                 waiting.size());
    if (library) {
      library->link_offline = true;
      if (std::any_of(waiting.begin(), waiting.end(),
                      [](const WaitingSend& w) { return w.tag == wire::Tags::DELETE_ACCOUNT; }))
        library->deletion_not_sent = true;
    }
    return;
  }
  // The server learns who is on the new connection before any message of theirs:
  // RECONNECT_ME for the re-login reconnect, SET_NAME for the initial-data one
  // (unless the connection was bound meanwhile, by the menu's own reconnect).
  const auto wants = [&](Reconnect r) {
    return std::any_of(waiting.begin(), waiting.end(),
                       [r](const WaitingSend& w) { return w.reconnect == r; });
  };
  if (!player_bound() && wants(Reconnect::kReLogin)) (void)back_to_logging_in();
  if (wants(Reconnect::kInitialData) && library) {
    if (auto email = library->String("email")) {
      GetInitialData(*email);
    } else {
      spdlog::error("NetworkingManager: reconnect without a signed-in e-mail address");
    }
  }
  for (const WaitingSend& w : waiting) {
    if (auto sent = client->Send(w.tag, w.payload); !sent)
      spdlog::warn("NetworkingManager: {} not sent: {}", TagText(w.tag), sent.error().message);
  }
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
  // Behind a background re-login when the link is down; when it stays down the
  // deletion is not sent and Library.deletion_not_sent says so (no logout: the
  // session is still good).
  SendEmpty(wire::Tags::DELETE_ACCOUNT, false, Reconnect::kReLogin);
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
void NetworkingManager::advert_completed(const std::string& ad_company, const std::string& award,
                                         const std::string& receipt) {
  wire::PayloadWriter w = OneString(ad_company);
  if (!award.empty()) w.WriteString(award);
  if (!award.empty() && !receipt.empty()) w.WriteString(receipt);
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
void NetworkingManager::advert_completed_video(const std::string& award,
                                               const std::string& receipt) {
  if (award.empty())
    return SendEmpty(wire::Tags::ADVERT_COMPLETED_VIDEO, true, Reconnect::kReLogin);
  wire::PayloadWriter w = OneString(award);
  if (!receipt.empty()) w.WriteString(receipt);
  Send(wire::Tags::ADVERT_COMPLETED_VIDEO, w, true, Reconnect::kReLogin);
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
