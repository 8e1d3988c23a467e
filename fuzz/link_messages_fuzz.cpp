// libFuzzer target: the game server's readers of the messages a client sends on
// its link: the sign-in (SET_NAME), the re-login (RECONNECT_ME) and the answers
// to a bound connection (adverts and their receipts, chat, moderation, lists,
// the deletion), over a real store. The input is a run of messages, each a byte
// that picks the tag (or, past the list, is the tag), two bytes of length and
// the payload; placeholders name the fuzz player's link token and id.
// Invariants: nothing crashes or hangs, a player's advert counters stay within
// the period's maximum, and the store still answers after any run.
#include <cstdint>
#include <string>

#include <algorithm>

#include "backend_fixture_fuzz.h"
#include "wire/tag.h"

using pd::fuzz::Check;
using pd::wire::Tags;

namespace {

constexpr uint16_t kTags[] = {
    Tags::SET_NAME,    Tags::RECONNECT_ME,     Tags::ADVERT_COMPLETED, Tags::ADVERT_COMPLETED_VIDEO,
    Tags::SEND_CHAT,   Tags::REPORT_CHAT,      Tags::BLOCK_CHAT,       Tags::DELETE_ACCOUNT,
    Tags::LEADERBOARD, Tags::PREVIOUS_WINNERS, Tags::FETCH_CHAT};
constexpr size_t kTagCount = sizeof(kTags) / sizeof(kTags[0]);
// Messages read from one input at most: a longer run teaches nothing new.
constexpr int kMaxMessages = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pd::fuzz::FuzzBackend& backend = pd::fuzz::FuzzBackend::Next();
  pd::devserver::doors::GameServer& game = backend.game();
  constexpr pd::devserver::doors::ConnectionId kConnection = 1;
  game.on_connect(kConnection, 1);
  size_t at = 0;
  for (int n = 0; n < kMaxMessages && at + 3 <= size; ++n) {
    const uint8_t pick = data[at];
    const size_t length = std::min<size_t>(size - at - 3, data[at + 1] | (data[at + 2] << 8));
    const std::string payload = backend.FillUtf16(pd::fuzz::AsText(data + at + 3, length));
    at += 3 + length;
    const uint16_t tag = pick < kTagCount ? kTags[pick] : pick;
    game.on_message(
        kConnection, tag,
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(payload.data()), payload.size()));
  }
  game.on_disconnect(kConnection, "the input ended");
  auto counters = backend.db().GetCounters(backend.player_id());
  Check(counters.ok(), "the store still answers");
  const auto settings = backend.settings().Get();
  Check(counters->audio <= settings.max_audio && counters->video <= settings.max_video,
        "adverts stay within the period's maximum");
  return 0;
}
