// libFuzzer target: the chat changes that back-end processes read from the
// Redis channel, where any publisher may write. Invariants: a change that reads
// is written back to the same bytes' meaning (encode, decode, equal), and any
// change encodes to bytes that read back as itself.
#include <cstdint>
#include <span>
#include <string>

#include "devserver/fanout/chat_fanout.h"
#include "fuzz_support.h"

using pd::fuzz::Check;
namespace fanout = pd::devserver::fanout;

namespace {

bool Same(const fanout::ChatChange& a, const fanout::ChatChange& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case fanout::ChatChange::Kind::kDeleted:
      return a.record.id == b.record.id;
    case fanout::ChatChange::Kind::kAccountDeleted:
      return a.record.player_id == b.record.player_id;
    case fanout::ChatChange::Kind::kBlocked:
    case fanout::ChatChange::Kind::kUnblocked:
      return a.record.player_id == b.record.player_id && a.record.id == b.record.id;
    case fanout::ChatChange::Kind::kPosted:
      return a.record.id == b.record.id && a.record.created_at == b.record.created_at &&
             a.record.player_id == b.record.player_id && a.record.name == b.record.name &&
             a.record.text == b.record.text;
  }
  return false;
}

fanout::ChatChange ReadBack(const fanout::ChatChange& change) {
  const std::string bytes = fanout::EncodeChatChange(change);
  auto read = fanout::DecodeChatChange(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  Check(read.ok(), "an encoded change reads");
  return std::move(read).value();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto change = fanout::DecodeChatChange(std::span<const uint8_t>(data, size));
  if (change) {
    Check(Same(ReadBack(*change), *change), "a change that reads writes back as itself");
  }
  // The input's bytes as a message's name and text: every byte goes across.
  const std::string_view text = pd::fuzz::AsText(data, size);
  fanout::ChatChange posted;
  posted.record = pd::devserver::store::ChatRecord{static_cast<int64_t>(size), -1, 42,
                                                   std::string(text.substr(0, size / 2)),
                                                   std::string(text.substr(size / 2))};
  Check(Same(ReadBack(posted), posted), "a message with any bytes goes across whole");
  return 0;
}
