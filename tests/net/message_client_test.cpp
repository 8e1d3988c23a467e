// The message client against the loopback game peer over real sockets: the
// set-up, its faults, frames both ways, latency probes and broken streams.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "net/scripted_peer.h"
#include "platform/message_client.h"
#include "wire/payload.h"

namespace pd {
namespace {

using devserver::SetupBehaviour;
using testing::ScriptedPeer;

// Starts from the shared loopback waits (1 s to connect, 2 s for the handshake, 2 s for the
// identifier) and caps a frame at 1 MiB, the cap ScriptedPeer also sets when it is built from an
// address.
MessageClientLimits ShortLimits() {
  MessageClientLimits l = testing::TestClientLimits();
  l.max_frame_bytes = 1024 * 1024;
  return l;
}

// Waits (bounded) for the client to leave Connected.
bool WaitOffConnected(const MessageClient& c) {
  // 200 polls of 10 ms give about 2 s. The state is read once more for the result, so a change
  // during the last sleep still counts.
  for (int i = 0; i < 200 && c.IsConnected(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return !c.IsConnected();
}

// Collects over several polls, since frames reach the client on their own time. It may return
// fewer than `n` after about 2 s, or more when one poll brings several, so callers check the size.
std::vector<IncomingMessage> WaitMessages(MessageClient& c, size_t n) {
  std::vector<IncomingMessage> got;
  for (int i = 0; i < 200 && got.size() < n; ++i) {
    for (auto& m : c.TakeMessages()) got.push_back(std::move(m));
    if (got.size() < n) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return got;
}

TEST(MessageClient, NeverConnectedReportsDisconnected) {
  MessageClient client(ShortLimits());
  EXPECT_EQ(client.state(), ConnectionState::Disconnected);
  // Pins the numeric value as well as the name, so reordering the enumerators fails here.
  EXPECT_EQ(static_cast<int>(ConnectionState::Interrupted), 4);
  // A span of length 0 over a real byte: an empty payload with a valid pointer.
  const uint8_t none[1] = {0};
  EXPECT_FALSE(client.Send(4, std::span<const uint8_t>(none, 0)));
}

TEST(MessageClient, SetUpAssignsIdentifierAndCarriesFramesBothWays) {
  // The port is always 7781, so each test takes its own loopback address and can run beside the
  // others. The peer is built first because its constructor starts the listening.
  ScriptedPeer peer("127.0.0.11");
  MessageClient client(ShortLimits());
  auto r = client.Connect("127.0.0.11", 7781);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_TRUE(client.IsConnected());
  ASSERT_TRUE(client.client_id().has_value());

  net::PayloadWriter w;
  w.WriteString("audiomob");
  ASSERT_TRUE(client.Send(12, w.bytes()));
  // The peer records messages on its connection's thread, so the test has to wait for the entry
  // before it looks at it.
  auto received = peer.WaitMessages(1);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].tag, 12);
  EXPECT_EQ(received[0].payload, w.bytes());

  // WaitConnection gives the identifier of the newest connection, or 0 if none was set up within 2
  // s.
  ASSERT_TRUE(peer.peer().send(peer.WaitConnection(), 5, std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
  auto got = WaitMessages(client, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].tag, 5);
  EXPECT_EQ(got[0].payload, (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(MessageClient, ServerDownFailsFastAndStaysDisconnected) {
  MessageClient client(ShortLimits());
  const auto t0 = std::chrono::steady_clock::now();
  auto r = client.Connect("127.0.0.12", 7781);  // nothing listens there
  EXPECT_FALSE(r.ok());
  // The connect limit is also 1 s, so finishing sooner shows that the refusal ended the call and
  // not the timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
  EXPECT_EQ(client.state(), ConnectionState::Disconnected);
}

TEST(MessageClient, UnparsableAddressFails) {
  MessageClient client(ShortLimits());
  // An empty text, a host name, an IPv6 address and an octet above 255. One client takes them all,
  // so a failed call must leave it Disconnected for the next.
  for (const char* address : {"", "localhost", "::1", "127.0.0.300"}) {
    SCOPED_TRACE(address);
    EXPECT_FALSE(client.Connect(address, 7781).ok());
    EXPECT_EQ(client.state(), ConnectionState::Disconnected);
  }
}

// Each faulty set-up fails the call within the handshake wait.
TEST(MessageClient, FaultySetUpFails) {
  struct Case {
    const char* name;
    SetupBehaviour behaviour;
    const char* address;
  };
  // The peer misbehaves at a different step in each case, and each case has its own address, so no
  // case meets the listener of the one before.
  for (const Case& c : {Case{"wrong first byte", SetupBehaviour::kWrongSetupByte, "127.0.0.13"},
                        Case{"silent server", SetupBehaviour::kSilent, "127.0.0.14"},
                        Case{"no datagram answer", SetupBehaviour::kNoDatagramAck, "127.0.0.15"}}) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer(c.address, c.behaviour);
    MessageClient client(ShortLimits());
    const auto t0 = std::chrono::steady_clock::now();
    auto r = client.Connect(c.address, 7781);
    EXPECT_FALSE(r.ok());
    EXPECT_FALSE(r.error().message.empty());
    // Bounded by the set-up wait (2 s here), not left hanging.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    EXPECT_EQ(client.state(), ConnectionState::Disconnected);
  }
}

// An ok result means only that the set-up passed. When the identifier does not come within its 2 s
// wait the client ends up unconnected, so callers must also ask IsConnected.
TEST(MessageClient, NoIdentifierReturnsOkButDisconnects) {
  ScriptedPeer peer("127.0.0.16", SetupBehaviour::kNeverAssignId);
  MessageClient client(ShortLimits());
  auto r = client.Connect("127.0.0.16", 7781);
  EXPECT_TRUE(r.ok()) << r.error().message;
  EXPECT_FALSE(client.IsConnected());
  EXPECT_FALSE(client.client_id().has_value());
}

TEST(MessageClient, AnswersLatencyProbeWithSameCode) {
  ScriptedPeer peer("127.0.0.17");
  MessageClient client(ShortLimits());
  ASSERT_TRUE(client.Connect("127.0.0.17", 7781).ok());
  ASSERT_TRUE(peer.peer().send_probe(peer.WaitConnection(), 0xBEEF));
  // Waits for the first answer, which the peer's thread records.
  auto answers = peer.ProbeAnswers();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], 0xBEEF);
  EXPECT_TRUE(client.TakeMessages().empty());  // probes never reach the application
  EXPECT_TRUE(client.IsConnected());
}

// Broken streams close the connection and leave the receiver alive for the next one.
TEST(MessageClient, MalformedOrCutStreamLeavesConnected) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool then_close;
  };
  // Lengths are big-endian. 2^31-1 is far above the 1 MiB cap, and FF FF FF FF reads as -1. In the
  // cut frame 00 00 00 07 promises seven bytes but four follow. The cut cases need the close,
  // because a partial frame alone could still be completed.
  const std::vector<Case> cases = {
      {"length 2^31-1", {0x7F, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x05}, false},
      {"length 2", {0x00, 0x00, 0x00, 0x02, 0x00, 0x00}, false},
      {"negative length", {0xFF, 0xFF, 0xFF, 0xFF}, false},
      {"cut in the middle of a frame", {0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x05, 0xFF}, true},
      {"cut in the middle of a length", {0x00, 0x00}, true},
  };
  ScriptedPeer peer("127.0.0.18");
  // One client serves all the cases, so each Connect also proves that the previous break left it
  // usable.
  MessageClient client(ShortLimits());
  size_t round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(client.Connect("127.0.0.18", 7781).ok());
    ASSERT_TRUE(client.IsConnected());
    ++round;
    devserver::ConnectionId conn = 0;
    // WaitConnection returns at once when any connection was ever recorded, so from the second
    // round on it could give the previous, ended one. Waiting for the count to reach `round` makes
    // the newest entry this round's.
    for (int i = 0; i < 200 && peer.connect_count() < round; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    conn = peer.WaitConnection();
    ASSERT_TRUE(peer.peer().send_raw(conn, c.bytes));
    if (c.then_close) peer.peer().close(conn);
    EXPECT_TRUE(WaitOffConnected(client));
    EXPECT_TRUE(client.TakeMessages().empty());
    EXPECT_FALSE(client.Send(4, std::vector<uint8_t>{}));
  }
}

// A complete frame that arrives in the same read as a broken length is still
// delivered: only what follows the break is lost.
TEST(MessageClient, FrameBeforeABrokenLengthInTheSameReadArrives) {
  ScriptedPeer peer("127.0.0.44");
  MessageClient client(ShortLimits());
  ASSERT_TRUE(client.Connect("127.0.0.44", 7781).ok());
  // A whole frame followed by the length 7F FF FF FF, sent with one call so that both can arrive
  // in one read.
  std::vector<uint8_t> bytes = wire::EncodeMessage(5, std::vector<uint8_t>{0, 0, 0, 9});
  for (uint8_t b : {0x7F, 0xFF, 0xFF, 0xFF}) bytes.push_back(b);
  ASSERT_TRUE(peer.peer().send_raw(peer.WaitConnection(), bytes));
  // The messages are taken only after the connection is gone, which shows that the break does not
  // discard what was already queued.
  EXPECT_TRUE(WaitOffConnected(client));
  auto got = WaitMessages(client, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].tag, 5);
  EXPECT_EQ(got[0].payload, (std::vector<uint8_t>{0, 0, 0, 9}));
}

TEST(MessageClient, DisconnectThenReconnectReusesTheClient) {
  ScriptedPeer peer("127.0.0.19");
  MessageClient client(ShortLimits());
  ASSERT_TRUE(client.Connect("127.0.0.19", 7781).ok());
  client.Disconnect();
  EXPECT_EQ(client.state(), ConnectionState::Disconnected);
  ASSERT_TRUE(client.Connect("127.0.0.19", 7781).ok());
  EXPECT_TRUE(client.IsConnected());
  // Only the first connection has ended at this point. The peer notices that on its own thread,
  // hence the wait.
  EXPECT_TRUE(peer.WaitDisconnects(1));
}

}  // namespace
}  // namespace pd
