// The loopback game peer's own bounds and fan-out, driven by real message clients.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "net/scripted_peer.h"
#include "platform/message_client.h"
#include "support/wait.h"
#include "wire/frame_codec.h"
#include "wire/link_setup.h"

namespace pd {
namespace {

using testing::ScriptedPeer;

platform::MessageClientLimits Short() {
  return testing::TestClientLimits();
}

bool WaitOff(const platform::MessageClient& c) {
  return testing::WaitUntil([&] { return !c.IsConnected(); });
}

TEST(GamePeer, RefusesConnectionsBeyondItsLimit) {
  testing::GamePeerOptions o = ScriptedPeer::Options();
  o.max_connections = 1;
  ScriptedPeer peer(o);
  platform::MessageClient first(Short()), second(Short());
  ASSERT_TRUE(first.Connect(peer.address(), peer.port()).ok());
  EXPECT_FALSE(second.Connect(peer.address(), peer.port()).ok());
  EXPECT_TRUE(first.IsConnected());
  first.Disconnect();
  ASSERT_TRUE(peer.WaitDisconnects(1));
  // The slot is free again once the peer has reaped the ended connection.
  EXPECT_TRUE(testing::WaitUntil([&] { return second.Connect(peer.address(), peer.port()).ok(); },
                                 testing::kPatience, std::chrono::milliseconds(50)));
}

TEST(GamePeer, ClosesAConnectionThatSendsAnOversizedFrame) {
  testing::GamePeerOptions o = ScriptedPeer::Options();
  o.max_frame_bytes = 1024;
  ScriptedPeer peer(o);
  platform::MessageClient client(Short());
  ASSERT_TRUE(client.Connect(peer.address(), peer.port()).ok());
  ASSERT_TRUE(client.Send(30, std::vector<uint8_t>(1021, 0)));  // length 1024: exactly at the limit
  EXPECT_EQ(peer.WaitMessages(1).size(), 1u);
  (void)client.Send(30, std::vector<uint8_t>(1022, 0));  // one byte over: the peer closes
  EXPECT_TRUE(peer.WaitDisconnects(1));
  EXPECT_TRUE(WaitOff(client));
  EXPECT_EQ(peer.Messages().size(), 1u);
}

// A client that writes a complete frame and a broken length in one write: the
// frame still reaches the handler, then the connection is closed.
TEST(GamePeer, FrameBeforeABrokenLengthInTheSameReadArrives) {
  ScriptedPeer peer;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(peer.port());
  ASSERT_EQ(::inet_pton(AF_INET, peer.address().c_str(), &addr.sin_addr), 1);
  const int tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(tcp, 0);
  ASSERT_GE(udp, 0);
  const auto* sa = reinterpret_cast<const sockaddr*>(&addr);
  ASSERT_EQ(::connect(tcp, sa, sizeof addr), 0);
  ASSERT_EQ(::connect(udp, sa, sizeof addr), 0);
  const double wait_s = testing::kPatience.count();
  auto hello = wire::link_setup::ReceiveServerHello(tcp, wait_s);
  ASSERT_TRUE(hello.ok()) << hello.error().message;
  EXPECT_TRUE(wire::link_setup::EchoHelloAndAwaitAck(udp, *hello, wait_s).ok());
  ASSERT_NE(peer.WaitConnection(), 0u);
  std::vector<uint8_t> bytes = wire::EncodeMessage(30, std::vector<uint8_t>{0, 0, 0, 0});
  for (uint8_t b : {0x7F, 0xFF, 0xFF, 0xFF}) bytes.push_back(b);
  EXPECT_EQ(::send(tcp, bytes.data(), bytes.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(bytes.size()));
  EXPECT_TRUE(peer.WaitDisconnects(1));
  ::close(tcp);
  ::close(udp);
  auto got = peer.Messages();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].tag, 30);
  EXPECT_EQ(got[0].payload, (std::vector<uint8_t>{0, 0, 0, 0}));
}

TEST(GamePeer, BroadcastReachesEverySetUpClientWithDistinctIdentifiers) {
  ScriptedPeer peer;
  platform::MessageClient a(Short()), b(Short());
  ASSERT_TRUE(a.Connect(peer.address(), peer.port()).ok());
  ASSERT_TRUE(b.Connect(peer.address(), peer.port()).ok());
  ASSERT_TRUE(a.client_id() && b.client_id());
  EXPECT_NE(*a.client_id(), *b.client_id());
  testing::WaitUntil([&] { return peer.peer().connections().size() >= 2; });
  EXPECT_EQ(peer.peer().broadcast(15, std::vector<uint8_t>{}), 2u);
  for (platform::MessageClient* c : {&a, &b}) {
    std::vector<platform::IncomingMessage> got;
    testing::WaitUntil([&] {
      got = c->TakeMessages();
      return !got.empty();
    });
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].tag, 15);
  }
}

TEST(GamePeer, StartFailsOnAnAddressInUseOrUnparsable) {
  ScriptedPeer first;
  testing::GamePeer second({.address = first.address(), .port = first.port()}, nullptr);
  auto in_use = second.start();
  EXPECT_FALSE(in_use);
  EXPECT_FALSE(in_use.error().message.empty());
  testing::GamePeer bad({.address = "not-an-address"}, nullptr);
  EXPECT_FALSE(bad.start());
}

// Port 0 takes a free number for TCP and the set-up datagrams alike (the set-up
// above runs on it); a datagram port that another socket holds, even one that
// allows address reuse, makes the start fail rather than share its datagrams.
TEST(GamePeer, TwoPeersOnPortZeroGetTwoPortsAndAHeldDatagramPortIsNotShared) {
  ScriptedPeer a, b;
  EXPECT_NE(a.port(), 0);
  EXPECT_NE(a.port(), b.port());
  const uint16_t port = testing::FreeLinkPort();
  ASSERT_NE(port, 0);
  const int held = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(held, 0);
  int one = 1;
  ::setsockopt(held, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  ASSERT_EQ(::inet_pton(AF_INET, testing::kLoopback, &at.sin_addr), 1);
  ASSERT_EQ(::bind(held, reinterpret_cast<const sockaddr*>(&at), sizeof at), 0);
  testing::GamePeer peer({.address = testing::kLoopback, .port = port}, nullptr);
  auto started = peer.start();
  ::close(held);
  ASSERT_FALSE(started);
  EXPECT_NE(started.error().message.find("datagram"), std::string::npos) << started.error().message;
}

}  // namespace
}  // namespace pd
