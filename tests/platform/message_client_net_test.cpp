// The message client against the loopback game peer over real sockets: the
// set-up, its faults, frames both ways, latency probes and broken streams.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "net/scripted_peer.h"
#include "platform/message_client.h"
#include "support/loopback.h"
#include "support/wait.h"
#include "wire/payload.h"

namespace pd::platform {
namespace {

using testing::ScriptedPeer;
using testing::SetupBehaviour;

MessageClientLimits ShortLimits() {
  MessageClientLimits l = testing::TestClientLimits();
  l.max_frame_bytes = 1024 * 1024;
  return l;
}

// Waits (bounded) for the client to leave Connected.
bool WaitOffConnected(const MessageClient& c) {
  return testing::WaitUntil([&] { return !c.IsConnected(); });
}

std::vector<IncomingMessage> WaitMessages(MessageClient& c, size_t n) {
  std::vector<IncomingMessage> got;
  testing::WaitUntil([&] {
    for (auto& m : c.TakeMessages()) got.push_back(std::move(m));
    return got.size() >= n;
  });
  return got;
}

TEST(MessageClient, NeverConnectedReportsDisconnected) {
  MessageClient client(ShortLimits());
  EXPECT_EQ(client.state(), ConnectionState::Disconnected);
  EXPECT_EQ(static_cast<int>(ConnectionState::Interrupted), 4);
  const uint8_t none[1] = {0};
  EXPECT_FALSE(client.Send(4, std::span<const uint8_t>(none, 0)));
}

TEST(MessageClient, SetUpAssignsIdentifierAndCarriesFramesBothWays) {
  ScriptedPeer peer;
  MessageClient client(ShortLimits());
  auto r = client.Connect(peer.address(), peer.port());
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_TRUE(client.IsConnected());
  ASSERT_TRUE(client.client_id().has_value());

  wire::PayloadWriter w;
  w.WriteString("audiomob");
  ASSERT_TRUE(client.Send(12, w.bytes()));
  auto received = peer.WaitMessages(1);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].tag, 12);
  EXPECT_EQ(received[0].payload, w.bytes());

  ASSERT_TRUE(
      peer.peer().send(peer.WaitConnection(), 5, std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
  auto got = WaitMessages(client, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].tag, 5);
  EXPECT_EQ(got[0].payload, (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(MessageClient, ServerDownFailsFastAndStaysDisconnected) {
  const MessageClientLimits limits = ShortLimits();
  MessageClient client(limits);
  testing::RefusingPort closed;  // nothing listens there
  const auto t0 = std::chrono::steady_clock::now();
  auto r = client.Connect(closed.address(), closed.port());
  EXPECT_FALSE(r.ok());
  // A refusal ends the attempt at once, not at the connect bound.
  EXPECT_LT(std::chrono::steady_clock::now() - t0,
            std::chrono::duration<double>(limits.connect_timeout_s / 2));
  EXPECT_EQ(client.state(), ConnectionState::Disconnected);
}

TEST(MessageClient, UnparsableAddressFails) {
  MessageClient client(ShortLimits());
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
  };
  for (const Case& c : {Case{"wrong first byte", SetupBehaviour::kWrongSetupByte},
                        Case{"silent server", SetupBehaviour::kSilent},
                        Case{"no datagram answer", SetupBehaviour::kNoDatagramAck}}) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer(c.behaviour);
    // The set-up wait is short here and the other bounds long, so that the
    // time taken shows which bound ended the attempt.
    MessageClientLimits limits = ShortLimits();
    limits.handshake_timeout_s = 2;
    MessageClient client(limits);
    const auto t0 = std::chrono::steady_clock::now();
    auto r = client.Connect(peer.address(), peer.port());
    EXPECT_FALSE(r.ok());
    EXPECT_FALSE(r.error().message.empty());
    // Bounded by the set-up wait, not left hanging: well within the longer
    // bounds, however loaded the machine.
    EXPECT_LT(std::chrono::steady_clock::now() - t0,
              std::chrono::duration<double>(limits.connect_timeout_s / 2));
    EXPECT_EQ(client.state(), ConnectionState::Disconnected);
  }
}

TEST(MessageClient, NoIdentifierReturnsOkButDisconnects) {
  ScriptedPeer peer(SetupBehaviour::kNeverAssignId);
  MessageClient client(testing::FaultClientLimits());  // the identifier wait is waited out
  auto r = client.Connect(peer.address(), peer.port());
  EXPECT_TRUE(r.ok()) << r.error().message;
  EXPECT_FALSE(client.IsConnected());
  EXPECT_FALSE(client.client_id().has_value());
}

TEST(MessageClient, AnswersLatencyProbeWithSameCode) {
  ScriptedPeer peer;
  MessageClient client(ShortLimits());
  ASSERT_TRUE(client.Connect(peer.address(), peer.port()).ok());
  ASSERT_TRUE(peer.peer().send_probe(peer.WaitConnection(), 0xBEEF));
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
  const std::vector<Case> cases = {
      {"length 2^31-1", {0x7F, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x05}, false},
      {"length 2", {0x00, 0x00, 0x00, 0x02, 0x00, 0x00}, false},
      {"negative length", {0xFF, 0xFF, 0xFF, 0xFF}, false},
      {"cut in the middle of a frame", {0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x05, 0xFF}, true},
      {"cut in the middle of a length", {0x00, 0x00}, true},
  };
  ScriptedPeer peer;
  MessageClient client(ShortLimits());
  size_t round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(client.Connect(peer.address(), peer.port()).ok());
    ASSERT_TRUE(client.IsConnected());
    ++round;
    ASSERT_TRUE(testing::WaitUntil([&] { return peer.connect_count() >= round; }));
    const testing::ConnectionId conn = peer.WaitConnection();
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
  ScriptedPeer peer;
  MessageClient client(ShortLimits());
  ASSERT_TRUE(client.Connect(peer.address(), peer.port()).ok());
  std::vector<uint8_t> bytes = wire::EncodeMessage(5, std::vector<uint8_t>{0, 0, 0, 9});
  for (uint8_t b : {0x7F, 0xFF, 0xFF, 0xFF}) bytes.push_back(b);
  ASSERT_TRUE(peer.peer().send_raw(peer.WaitConnection(), bytes));
  EXPECT_TRUE(WaitOffConnected(client));
  auto got = WaitMessages(client, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].tag, 5);
  EXPECT_EQ(got[0].payload, (std::vector<uint8_t>{0, 0, 0, 9}));
}

TEST(MessageClient, DisconnectThenReconnectReusesTheClient) {
  ScriptedPeer peer;
  MessageClient client(ShortLimits());
  ASSERT_TRUE(client.Connect(peer.address(), peer.port()).ok());
  client.Disconnect();
  EXPECT_EQ(client.state(), ConnectionState::Disconnected);
  ASSERT_TRUE(client.Connect(peer.address(), peer.port()).ok());
  EXPECT_TRUE(client.IsConnected());
  EXPECT_TRUE(peer.WaitDisconnects(1));
}

// Messages sent inside a batch wait for Flush and then go out together, in order;
// outside a batch a message goes at once; a batch held when the connection goes
// is dropped with it.
TEST(MessageClient, ABatchGoesOutAtFlushInOrder) {
  ScriptedPeer peer;
  MessageClient client(ShortLimits());
  ASSERT_TRUE(client.Connect(peer.address(), peer.port()).ok());
  client.BeginBatch();
  ASSERT_TRUE(client.Send(35, std::vector<uint8_t>{1}));
  ASSERT_TRUE(client.Send(12, std::vector<uint8_t>{2}));
  // The answer to a probe goes out at once, behind anything sent before it:
  // once it is back, a message that had gone out would have arrived.
  ASSERT_TRUE(peer.peer().send_probe(peer.WaitConnection(), 1));
  ASSERT_EQ(peer.ProbeAnswers(1).size(), 1u);
  EXPECT_TRUE(peer.Messages().empty());  // held
  client.Flush();
  auto got = peer.WaitMessages(2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].tag, 35);
  EXPECT_EQ(got[1].tag, 12);
  ASSERT_TRUE(client.Send(4, std::vector<uint8_t>{}));  // no batch: at once
  EXPECT_EQ(peer.WaitMessages(3).size(), 3u);

  client.BeginBatch();
  ASSERT_TRUE(client.Send(4, std::vector<uint8_t>{}));
  client.Disconnect();
  ASSERT_TRUE(client.Connect(peer.address(), peer.port()).ok());
  client.Flush();  // nothing left for the new connection
  ASSERT_TRUE(testing::WaitUntil([&] { return peer.connect_count() >= 2; }));
  ASSERT_TRUE(peer.peer().send_probe(peer.WaitConnection(), 2));
  ASSERT_EQ(peer.ProbeAnswers(2).size(), 2u);
  EXPECT_EQ(peer.Messages().size(), 3u);
}

// A peer that writes frames as fast as TCP allows, from its own thread, until its
// write fails or `stop` is raised; bounded at 15 s.
class Flooder {
 public:
  Flooder(ScriptedPeer& peer, std::vector<uint8_t> frames)
      : peer_(peer), frames_(std::move(frames)) {
    conn_ = peer.WaitConnection();
    thread_ = std::thread([this] {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
      while (!stop_ && std::chrono::steady_clock::now() < deadline &&
             peer_.peer().send_raw(conn_, frames_)) {
        sent_ += frames_.size();
      }
    });
  }
  ~Flooder() {
    stop_ = true;
    peer_.peer().close(conn_);
    thread_.join();
  }
  uint64_t sent() const { return sent_.load(); }

 private:
  ScriptedPeer& peer_;
  std::vector<uint8_t> frames_;
  testing::ConnectionId conn_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> sent_{0};
  std::thread thread_;
};

std::vector<uint8_t> ManyFrames(uint16_t tag, const std::vector<uint8_t>& payload, size_t bytes) {
  std::vector<uint8_t> out;
  const auto one = wire::EncodeMessage(tag, payload);
  while (out.size() + one.size() <= bytes) out.insert(out.end(), one.begin(), one.end());
  return out;
}

testing::GamePeerOptions FloodingPeer() {
  testing::GamePeerOptions o = ScriptedPeer::Options();
  o.send_timeout_s = 10;  // the peer keeps pushing; only the client ends the link
  return o;
}

// Nobody takes the messages: the reader stops at the bound (TCP holds the peer
// back) and closes the link once the queue has stayed full for the stall bound.
TEST(MessageClient, AQueueNobodyTakesStopsTheReaderAndThenClosesTheLink) {
  ScriptedPeer peer(FloodingPeer());
  MessageClientLimits limits = ShortLimits();
  limits.max_queued_messages = 500;
  limits.max_queued_bytes = 64 * 1024;
  limits.queue_stall_s = 0.5;
  MessageClient client(limits);
  ASSERT_TRUE(client.Connect(peer.address(), peer.port()).ok());
  Flooder flood(peer, ManyFrames(5, {0, 0, 0, 1}, 64 * 1024));
  EXPECT_TRUE(WaitOffConnected(client));
  EXPECT_EQ(client.state(), ConnectionState::Interrupted);
  EXPECT_EQ(client.queued_messages(), 500u);
  EXPECT_LE(client.peak_queued_bytes(), limits.max_queued_bytes);
  EXPECT_EQ(client.TakeMessages().size(), 500u);  // what was queued is whole
  client.Disconnect();  // closing the socket fails the flooder's blocked write at once
}

// A burst larger than the queue is held back by TCP, not lost: a taker that keeps
// up receives all of it, in order, and the link stays up.
TEST(MessageClient, ABurstLargerThanTheQueueArrivesWholeWhenTaken) {
  ScriptedPeer peer(FloodingPeer());
  MessageClientLimits limits = ShortLimits();
  limits.max_queued_messages = 100;
  limits.queue_stall_s = 10;  // never reached by a taker that keeps up
  MessageClient client(limits);
  ASSERT_TRUE(client.Connect(peer.address(), peer.port()).ok());
  std::vector<uint8_t> burst;
  for (int32_t i = 0; i < 3000; ++i) {
    wire::PayloadWriter w;
    w.WriteInt32(i);
    const auto frame = wire::EncodeMessage(5, w.bytes());
    burst.insert(burst.end(), frame.begin(), frame.end());
  }
  ASSERT_TRUE(peer.peer().send_raw(peer.WaitConnection(), burst));
  std::vector<IncomingMessage> got = WaitMessages(client, 3000);
  ASSERT_EQ(got.size(), 3000u);
  for (int32_t i = 0; i < 3000; ++i) {
    wire::PayloadReader r(got[static_cast<size_t>(i)].payload);
    ASSERT_EQ(r.ReadInt32(), i);
  }
  EXPECT_TRUE(client.IsConnected());
}

}  // namespace
}  // namespace pd::platform
