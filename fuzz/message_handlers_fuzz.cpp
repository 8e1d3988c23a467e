// libFuzzer target: the game-server message handlers, fed what the frame decoder
// makes of a byte stream. Each application frame reaches the dispatcher as the
// link would hand it over; after each one, the flag its handler raises must say
// whether its payload could be read whole, and what it stored must be what a
// reader of its own finds in the payload.
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "fuzz_support.h"
#include "net/link_fixture.h"
#include "session/web_reply.h"
#include "wire/frame_codec.h"
#include "wire/payload.h"
#include "wire/tag.h"

namespace {

using pd::fuzz::Check;
using pd::wire::PayloadReader;
using pd::wire::Tags;

bool WholePlayerData(std::span<const uint8_t> payload) {
  PayloadReader r(payload);
  if (!r.ReadInt32() || !r.ReadString()) return false;
  for (int i = 0; i < 12; ++i) {
    if (!r.ReadInt32()) return false;
  }
  return true;
}

std::optional<std::vector<std::string>> Array(std::span<const uint8_t> payload) {
  PayloadReader r(payload);
  return r.ReadStringArray();
}

void CheckArray(std::span<const uint8_t> payload, pd::session::Flag& flag,
                const std::vector<std::string>& stored) {
  const auto want = Array(payload);
  Check(flag.Take() == want.has_value(),
        "an array message raises its flag exactly when it reads whole");
  if (want) Check(stored == *want, "the stored array is the one in the payload");
}

void Deliver(pd::net::LinkFixture& f, pd::session::Library& library, const pd::wire::Frame& frame) {
  const int reported_before = library.chat_reported.load();
  pd::net::NetworkingManagerTestAccess::Deliver(f.link(), frame.tag, frame.payload);
  switch (frame.tag) {
    case Tags::PLAYER_DATA:
      Check(library.initial_data.Take() == WholePlayerData(frame.payload),
            "player data raises its flag exactly when all 14 fields read");
      break;
    case Tags::UPDATE: {
      PayloadReader r(frame.payload);
      const auto tickets = r.ReadInt32();
      Check(library.update_received.Take() == tickets.has_value(),
            "an update raises its flag when it reads");
      if (tickets)
        Check(pd::session::Data::Instance().player.tickets == *tickets,
              "the ticket count is stored");
      break;
    }
    case Tags::PREVIOUS_WINNERS:
      CheckArray(frame.payload, library.leaderBoardArrived, library.leaderBoard);
      break;
    case Tags::LEADERBOARD:
      CheckArray(frame.payload, library.ticketBoardArrived, library.ticketBoard);
      break;
    case Tags::FETCH_CHAT:
      CheckArray(frame.payload, library.chat_messages_arrived, library.chat_messages);
      break;
    case Tags::SEND_CHAT: {
      PayloadReader r(frame.payload);
      const auto text = r.ReadString();
      Check(library.chat_message_arrived.Take() == text.has_value(),
            "a chat message raises its flag");
      if (text) Check(library.chat_message == *text, "the chat message is stored");
      break;
    }
    case Tags::REPORT_CHAT: {
      PayloadReader r(frame.payload);
      const auto text = r.ReadString();
      const auto id = text ? pd::session::ParseInt32(*text) : std::nullopt;
      Check(library.chat_reported.load() == (id ? *id : reported_before),
            "a report stores the id it carries, and nothing when it has none");
      break;
    }
    default:
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One engine with the link for the whole run; each input gets fresh shared
  // state, so that a finding replays on its own.
  static auto* fixture = new pd::net::LinkFixture();  // pointed where nothing listens
  pd::session::Data::ResetForTest();
  auto library = std::make_unique<pd::session::Library>();
  pd::net::NetworkingManagerTestAccess::SetLibrary(fixture->link(), library.get());

  pd::wire::FrameDecoder decoder(pd::platform::Settings{}.max_frame_bytes);
  const bool stream_ok = decoder.Feed(std::span<const uint8_t>(data, size)).ok();
  Check(stream_ok != decoder.failed(), "a decoder that refused the stream says so");
  // Frames completed before a break in the stream are whole: the link delivers them.
  while (auto frame = decoder.Next()) {
    if (frame->is_application()) Deliver(*fixture, *library, *frame);
  }
  pd::net::NetworkingManagerTestAccess::SetLibrary(fixture->link(), nullptr);
  return 0;
}
