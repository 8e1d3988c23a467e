// The handlers of incoming game-server messages. Each reads its payload, stores
// what it read in Library, Data or Player and raises its flag last; a payload that
// ends early stops the handler at the failing read, keeps what was stored before
// it and leaves the flag down. Bytes after the last field read are ignored.
#include <spdlog/spdlog.h>

#include "net/networking_manager.h"
#include "session/data.h"
#include "session/library.h"
#include "session/web_reply.h"
#include "wire/list_bounds.h"

namespace pd::net {

using session::Data;
using session::Library;
using session::ParseInt32;
using session::Player;

namespace {

void LogShort(std::string_view handler, std::string_view field) {
  spdlog::warn("{}: the payload ended before {}; message dropped", handler, field);
}

// The first `keep` records of a list (the newest messages, the latest draws, the
// leading players: the order servers send them in), in a list of their own so
// that the rest of the frame's text goes with the frame.
TextList FirstRecords(TextList records, size_t keep, std::string_view handler) {
  if (records.size() <= keep) return records;
  spdlog::warn("{}: {} records; the first {} are kept", handler, records.size(), keep);
  size_t bytes = 0;
  for (size_t i = 0; i < keep; ++i) bytes += records[i].size();
  TextList kept;
  kept.reserve(keep, bytes);
  for (size_t i = 0; i < keep; ++i) kept.push_back(records[i]);
  return kept;
}

}  // namespace

void NetworkingManager::versionMissmatch() {
  library->versionMissmatch = true;
}

void NetworkingManager::player_data(wire::PayloadReader& r) {
  Data& data = Data::Instance();
  Player& p = data.player;
  auto read_int = [&](int& field, std::string_view name) {
    auto v = r.ReadInt32();
    if (!v) {
      LogShort("player_data", name);
      return false;
    }
    field = *v;
    return true;
  };
  if (!read_int(data.prize_money, "prize_money")) return;
  auto name = r.ReadString();
  if (!name) return LogShort("player_data", "DisplayName");
  p.DisplayName = std::move(*name);
  if (!read_int(p.Ref_Code, "Ref_Code") || !read_int(p.Referrals, "Referrals") ||
      !read_int(p.Referral_Tickets, "Referral_Tickets") || !read_int(p.audio, "audio") ||
      !read_int(p.video, "video") || !read_int(p.tickets, "tickets") || !read_int(p.Id, "Id") ||
      !read_int(p.first_login, "first_login") || !read_int(p.easy, "easy") ||
      !read_int(p.medium, "medium") || !read_int(p.hard, "hard") || !read_int(p.admin, "admin")) {
    return;
  }
  library->initial_data = true;
}

void NetworkingManager::update_received(wire::PayloadReader& r) {
  auto tickets = r.ReadInt32();
  if (!tickets) return LogShort("update_received", "the ticket count");
  Data::Instance().player.tickets = *tickets;
  // A server that knows award ids names the award this count answers.
  auto award = r.ReadString();
  if (update_answers_.size() >= kMaxUpdateAnswers) {
    spdlog::warn("update_received: {} ticket updates not taken; the oldest is dropped",
                 update_answers_.size());
    update_answers_.pop_front();
  }
  update_answers_.push_back(
      UpdateAnswer{*tickets, award ? std::move(*award) : std::string(), link_generation_});
  library->update_received = true;
}

void NetworkingManager::bought(wire::PayloadReader& r) {
  // Both fields are read and dropped: the purchase answer changes nothing here.
  if (!r.ReadString()) return LogShort("bought", "the type");
  if (!r.ReadInt32()) return LogShort("bought", "the amount");
}

void NetworkingManager::video() {
  library->video_finished = true;
}

void NetworkingManager::delete_acccount() {
  library->account_delete = true;
}

void NetworkingManager::previousWinnersArrived(wire::PayloadReader& r) {
  auto records = r.ReadTextList();
  if (!records) return LogShort("previousWinnersArrived", "the complete record array");
  library->leaderBoard =
      FirstRecords(std::move(*records), wire::kResultsRecords, "previousWinnersArrived");
  library->leaderBoardArrived = true;
}

void NetworkingManager::device_id() {
  library->device_error = true;
}

void NetworkingManager::chat_fetched(wire::PayloadReader& r) {
  auto records = r.ReadTextList();
  if (!records) return LogShort("chat_fetched", "the complete record array");
  library->chat_messages =
      FirstRecords(std::move(*records), wire::kChatFeedRecords, "chat_fetched");
  library->chat_messages_arrived = true;
}

void NetworkingManager::chat_send_received(wire::PayloadReader& r) {
  auto record = r.ReadString();
  if (!record) return LogShort("chat_send_received", "the chat record");
  auto& backlog = library->chat_message_backlog;
  if (backlog.size() >= Library::kChatBacklog) backlog.erase(backlog.begin());
  backlog.push_back(*record);
  library->chat_message = std::move(*record);
  library->chat_message_arrived = true;
}

void NetworkingManager::chat_reported(wire::PayloadReader& r) {
  auto text = r.ReadString();
  if (!text) return LogShort("chat_reported", "the message id");
  auto id = ParseInt32(*text);
  if (!id) {
    spdlog::warn("chat_reported: '{}' is not a decimal int32; message dropped", *text);
    return;
  }
  if (*id > 0) {
    auto& backlog = library->chat_reported_backlog;
    if (backlog.size() >= Library::kChatBacklog) backlog.erase(backlog.begin());
    backlog.push_back(*id);
  }
  // The id itself is the signal: the poll acts on a value above 0.
  library->chat_reported.store(*id, std::memory_order_release);
}

void NetworkingManager::leaderboardArrived(wire::PayloadReader& r) {
  auto records = r.ReadTextList();
  if (!records) return LogShort("leaderboardArrived", "the complete record array");
  library->ticketBoard =
      FirstRecords(std::move(*records), wire::kLeaderboardRecords, "leaderboardArrived");
  library->ticketBoardArrived = true;
}

}  // namespace pd::net
