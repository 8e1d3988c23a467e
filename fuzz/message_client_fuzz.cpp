// libFuzzer target: the game-server client's receive side, MessageClient's
// HandleFrame and Enqueue, driven as its receive loop drives them but without a
// socket. The first bytes choose the receive queue's bounds; the rest is the
// stream, decoded and handed over frame by frame, with the queue taken now and
// then as the main loop takes it. Invariants: the messages taken are exactly the
// application frames handed over, in order, up to the one the full queue
// refused (the connection then closes); the queue never holds more messages than
// its bound, nor more bytes unless it holds one message alone; the client
// identifier is the last one a command frame assigned; an emptied queue counts
// no bytes.
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "fuzz_support.h"
#include "platform/message_client.h"
#include "wire/frame_codec.h"

namespace pd::platform {

struct MessageClientFuzzAccess {
  static void SetConnected(MessageClient& c) {
    c.state_.store(ConnectionState::Connected, std::memory_order_release);
  }
  static bool HandleFrame(MessageClient& c, wire::Frame& f) { return c.HandleFrame(f); }
};

}  // namespace pd::platform

using pd::fuzz::Check;
using pd::platform::MessageClient;
using pd::platform::MessageClientFuzzAccess;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  pd::platform::MessageClientLimits limits;
  limits.max_queued_messages = data[0] % 16 + 1;
  limits.max_queued_bytes = (static_cast<size_t>(data[1]) + 1) * 64;
  limits.queue_stall_s = 0;  // a full queue closes the connection at once
  limits.max_frame_bytes = 64 * 1024;
  const uint8_t take_pattern = data[2];
  MessageClient client(limits);
  MessageClientFuzzAccess::SetConnected(client);

  pd::wire::FrameDecoder decoder(limits.max_frame_bytes);
  (void)decoder.Feed(std::span<const uint8_t>(data + 3, size - 3));  // a malformed end stops it

  struct Expected {
    uint16_t tag;
    std::vector<uint8_t> payload;
  };
  std::vector<Expected> handed;
  std::vector<Expected> taken;
  std::optional<uint16_t> assigned;
  size_t frames = 0;
  auto take = [&] {
    for (auto& m : client.TakeMessages()) taken.push_back({m.tag, m.payload.ToVector()});
    Check(client.queued_messages() == 0 && client.queued_bytes() == 0,
          "an emptied queue holds and counts nothing");
  };
  while (auto frame = decoder.Next()) {
    ++frames;
    const bool application = frame->is_application();
    Expected e{frame->tag, frame->payload.ToVector()};
    if (frame->is_command() && frame->tag == pd::wire::kCommandClientId &&
        frame->payload.size() >= 2) {
      assigned = static_cast<uint16_t>((frame->payload[0] << 8) | frame->payload[1]);
    }
    const bool kept = MessageClientFuzzAccess::HandleFrame(client, *frame);
    Check(kept || application, "only an application message can be refused");
    Check(client.queued_messages() <= limits.max_queued_messages, "the queue's message bound");
    Check(client.queued_bytes() <= limits.max_queued_bytes || client.queued_messages() == 1,
          "the queue's byte bound, which one message alone may pass");
    Check(client.client_id() == assigned, "the identifier is the last one assigned");
    if (!kept) {
      Check(!client.IsConnected(), "a refused message closes the connection");
      break;  // the receive loop stops reading here
    }
    if (application) handed.push_back(std::move(e));
    if ((take_pattern >> (frames % 8)) & 1) take();
  }
  take();
  Check(taken.size() == handed.size(), "every message kept is taken once");
  for (size_t i = 0; i < taken.size(); ++i) {
    Check(taken[i].tag == handed[i].tag && taken[i].payload == handed[i].payload,
          "messages come out as they went in, in order");
  }
  return 0;
}
