/*
 * Reads one player-data record into the session state, key by key, and reports how far it got.
 * Values go straight into Library and Data with no rollback, so after a failure the state mixes
 * new values with earlier ones. The caller has to check the outcome before relying on the whole
 * set.
 */
#include "menu/data_reply.h"

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

#include "session/data.h"
#include "session/library.h"
#include "session/web_reply.h"

namespace pd::menu {

using session::Data;
using session::GetDataValue;
using session::Library;
using session::ParseInt32;
using session::Player;

DataReplyRead ReadDataRecord(const std::string& record, Library& library, Data& data) {
  DataReplyRead out;
  Player& player = data.player;
  // Fills the shared result and returns a copy, so each failing read can leave the function in one
  // statement. An empty `value` means the key was missing; otherwise it holds the text that didn't
  // parse.
  auto unreadable = [&](std::string_view key, std::optional<std::string> value) {
    out.outcome = DataReplyRead::kUnreadable;
    out.failed_key = std::string(key);
    out.failed_value = std::move(value);
    return out;
  };

  std::optional<std::string> id_text = GetDataValue(record, "id:");
  if (!id_text) return unreadable("id:", id_text);
  // The text is stored before it is parsed, so an id that isn't a number still replaces the string
  // entry while Player.Id keeps its old value.
  library.strings["id"] = *id_text;
  std::optional<int32_t> id = ParseInt32(*id_text);
  if (!id) return unreadable("id:", id_text);
  player.Id = *id;
  // The id itself is already stored here: "0" leaves Player.Id at 0, and the name and counters
  // keep what they held before.
  if (player.Id <= 0) {
    out.outcome = DataReplyRead::kNoPlayer;
    return out;
  }

  std::optional<std::string> name = GetDataValue(record, "displayname:");
  if (!name) return unreadable("displayname:", name);
  player.DisplayName = *name;

  // The integer keys in the order they are read; each is stored right away, so a
  // reply that breaks off keeps what came before.
  const std::array<std::pair<std::string_view, int*>, 11> numbers{{
      {"ref_code:", &player.Ref_Code},
      {"audio:", &player.audio},
      {"video:", &player.video},
      {"tickets:", &player.tickets},
      {"first_login:", &player.first_login},
      {"easy:", &player.easy},
      {"medium:", &player.medium},
      {"hard:", &player.hard},
      {"referrals:", &player.Referrals},
      {"referral_t:", &player.Referral_Tickets},
      {"prize_money:", &data.prize_money},
  }};
  // Array order decides what survives a failure. If "tickets:" holds "abc", the referral code,
  // audio and video are already new, tickets and everything after it stay old, and the result
  // names "tickets:" with "abc".
  for (const auto& [key, target] : numbers) {
    std::optional<std::string> text = GetDataValue(record, key);
    std::optional<int32_t> value = text ? ParseInt32(*text) : std::nullopt;
    if (!value) return unreadable(key, text);
    *target = *value;
  }

  // Read last, so a refused device still has all the player's values stored. The number itself
  // isn't kept, only whether it differs from 0.
  std::optional<std::string> device_text = GetDataValue(record, "device_problem:");
  std::optional<int32_t> device_problem = device_text ? ParseInt32(*device_text) : std::nullopt;
  if (!device_problem) return unreadable("device_problem:", device_text);
  if (*device_problem != 0) out.outcome = DataReplyRead::kDeviceRefused;
  return out;
}

}  // namespace pd::menu
