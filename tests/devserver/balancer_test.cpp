// The back end behind a load balancer: the PROXY protocol's version 2 header and
// X-Forwarded-For name the client only when they come from a trusted balancer,
// and the game link's set-up completes though its datagram goes to the
// balancer's address.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <mutex>
#include <thread>

#include "devserver/doors/http_server.h"
#include "devserver/doors/link_server.h"
#include "devserver/doors/proxy_protocol.h"
#include "devserver/doors/tls_certs.h"
#include "hostile_clients.h"
#include "support/harness.h"
#include "wire/frame_codec.h"
#include "wire/link_setup.h"

namespace pd::devserver::testing {

using namespace pd::devserver::doors;
namespace {

// A version 2 header: PROXY for a TCP client at `source` (IPv4), or LOCAL.
std::vector<uint8_t> ProxyV2(const std::string& source, bool local = false,
                             std::vector<uint8_t> extra = {}) {
  std::vector<uint8_t> h = {0x0D, 0x0A, 0x0D, 0x0A, 0x00, 0x0D, 0x0A, 0x51, 0x55, 0x49, 0x54, 0x0A};
  h.push_back(local ? 0x20 : 0x21);
  h.push_back(local ? 0x00 : 0x11);
  std::vector<uint8_t> body;
  if (!local) {
    in_addr src{}, dst{};
    ::inet_pton(AF_INET, source.c_str(), &src);
    ::inet_pton(AF_INET, "127.0.0.1", &dst);
    auto* s = reinterpret_cast<uint8_t*>(&src.s_addr);
    auto* d = reinterpret_cast<uint8_t*>(&dst.s_addr);
    body.insert(body.end(), s, s + 4);
    body.insert(body.end(), d, d + 4);
    body.insert(body.end(), {0xC3, 0x50, 0x1E, 0x65});  // ports 50000 and 7781
  }
  body.insert(body.end(), extra.begin(), extra.end());
  h.push_back(static_cast<uint8_t>(body.size() >> 8));
  h.push_back(static_cast<uint8_t>(body.size()));
  h.insert(h.end(), body.begin(), body.end());
  return h;
}

TEST(ProxyProtocol, HeadersAreReadOrRefusedWithTheirReason) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool ok;
    bool local;
    const char* source;  // or the start of the error
  };
  auto ipv6 = ProxyV2("10.0.0.1");
  ipv6[13] = 0x21;  // TCP over IPv6, but only 12 address bytes follow
  auto udp = ProxyV2("10.0.0.1");
  udp[13] = 0x12;
  auto version1 = ProxyV2("10.0.0.1");
  version1[12] = 0x11;
  auto bad_signature = ProxyV2("10.0.0.1");
  bad_signature[3] = 'X';
  auto long_announced = ProxyV2("10.0.0.1");
  long_announced[14] = 0xFF;  // says 65,292 more bytes follow
  const Case cases[] = {
      {"IPv4 client", ProxyV2("203.0.113.7"), true, false, "203.0.113.7"},
      {"IPv4 client and extra fields", ProxyV2("198.51.100.2", false, {0x04, 0x00, 0x01, 0x00}),
       true, false, "198.51.100.2"},
      {"LOCAL (a health check)", ProxyV2("", true), true, true, ""},
      {"IPv6 addresses cut short", ipv6, false, false, "PROXY header's IPv6"},
      {"a datagram transport", udp, false, false, "PROXY header for transport"},
      {"version 1", version1, false, false, "PROXY protocol version 1"},
      {"no signature", bad_signature, false, false, "no PROXY protocol"},
      {"longer than the bound", long_announced, false, false, "PROXY header of"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto header = ParseProxyHeader(c.bytes);
    ASSERT_EQ(header.ok(), c.ok) << (header ? "" : header.error().message);
    if (!c.ok) {
      EXPECT_EQ(header.error().message.rfind(c.source, 0), 0u) << header.error().message;
      continue;
    }
    EXPECT_EQ(header->local, c.local);
    EXPECT_EQ(header->source, c.source);
  }
  // A header cut off anywhere is refused, never read past its end.
  const auto whole = ProxyV2("203.0.113.7");
  for (size_t n = 0; n < whole.size(); ++n) {
    EXPECT_FALSE(ParseProxyHeader(std::span<const uint8_t>(whole.data(), n)).ok()) << n;
  }
}

TEST(ProxyProtocol, TrustedNetworksAndForwardedForNameOnlyWhatTheBalancersVouchFor) {
  auto trusted = ParseTrustedNetworks("127.0.0.1, 10.1.0.0/16");
  ASSERT_TRUE(trusted.ok());
  struct Trust {
    const char* address;
    bool trusted;
  };
  for (const Trust& t :
       {Trust{"127.0.0.1", true}, Trust{"::ffff:127.0.0.1", true}, Trust{"10.1.200.3", true},
        Trust{"10.2.0.1", false}, Trust{"127.0.0.2", false}, Trust{"not an address", false}}) {
    SCOPED_TRACE(t.address);
    EXPECT_EQ(IsTrusted(*trusted, std::string_view(t.address)), t.trusted);
  }
  for (const char* bad : {"10.0.0.0/33", "10.0.0", "127.0.0.1/x", "host.example"}) {
    SCOPED_TRACE(bad);
    auto parsed = ParseTrustedNetworks(bad);
    ASSERT_FALSE(parsed.ok());
    EXPECT_NE(parsed.error().message.find(bad), std::string::npos);
  }
  struct Forwarded {
    const char* header;
    std::optional<std::string> client;
  };
  const Forwarded cases[] = {
      {"203.0.113.7", "203.0.113.7"},
      // A client may write anything before the balancers' own entries: the
      // rightmost address no balancer holds is the one that connected.
      {"6.6.6.6, 203.0.113.7", "203.0.113.7"},
      {"203.0.113.7, 10.1.0.5", "203.0.113.7"},
      {"2001:db8::1", "2001:db8::1"},
      {"10.1.0.5, 127.0.0.1", std::nullopt},  // only balancers
      // Found by fuzzing: a balancer written in its IPv6-mapped form.
      {"203.0.113.7, ::ffff:127.0.0.1", "203.0.113.7"},
      {"", std::nullopt},
      {"203.0.113.7, junk", std::nullopt},
  };
  for (const Forwarded& f : cases) {
    SCOPED_TRACE(f.header);
    EXPECT_EQ(ClientFromForwardedFor(f.header, *trusted), f.client);
  }
}

// Records what each connection was counted as.
struct Recorder : LinkHandler {
  std::mutex mutex;
  std::vector<ConnectionId> connected;
  void on_connect(ConnectionId c, uint16_t) override {
    std::lock_guard lock(mutex);
    connected.push_back(c);
  }
  size_t count() {
    std::lock_guard lock(mutex);
    return connected.size();
  }
};

// A TCP connection from `source` that first sends `prefix`, then reads the set-up
// bytes and the identifier frame without sending any datagram.
struct ProxiedLink {
  int fd = -1;
  bool Open(const std::string& source, const std::string& server,
            const std::vector<uint8_t>& prefix) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval bound{3, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    sockaddr_in from = RawLink::Address(source, 0), to = RawLink::Address(server, 7781);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
      return false;
    return prefix.empty() || ::send(fd, prefix.data(), prefix.size(), MSG_NOSIGNAL) ==
                                 static_cast<ssize_t>(prefix.size());
  }
  // The set-up bytes and then the identifier frame, unprompted; false when the
  // server closed the connection instead.
  bool SetUpWithoutEcho(wire::link_setup::ServerHello* hello) {
    auto got = wire::link_setup::ReceiveServerHello(fd, 3);
    if (!got) return false;
    *hello = *got;
    wire::FrameDecoder decoder(1024);
    std::array<uint8_t, 64> buf{};
    for (int i = 0; i < 10; ++i) {
      ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
      if (n <= 0) return false;
      if (!decoder.Feed(std::span<const uint8_t>(buf.data(), static_cast<size_t>(n))).ok())
        return false;
      if (auto f = decoder.Next()) return f->flags & wire::kFlagCommand;
    }
    return false;
  }
  ~ProxiedLink() {
    if (fd >= 0) ::close(fd);
  }
};

// Whether the game port of `address` is free for a stream and a datagram socket
// (other tests and suites may hold it).
bool GamePortFree(const std::string& address) {
  sockaddr_in a = RawLink::Address(address, 7781);
  bool free = true;
  for (int type : {SOCK_STREAM, SOCK_DGRAM}) {
    int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    free = free && fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (fd >= 0) ::close(fd);
  }
  return free;
}

TEST(BehindABalancer, TheGameLinkCountsTheClientTheBalancerNamesAndNeedsNoEchoHere) {
  auto trusted = ParseTrustedNetworks("127.0.2.1");
  ASSERT_TRUE(trusted.ok());
  // The game server's address and the balancer's datagram address: the first
  // pair of 127.0.2.20-59 whose game ports are free.
  std::string game, datagrams;
  for (int n = 20; n < 60 && game.empty(); n += 2) {
    const std::string a = "127.0.2." + std::to_string(n), b = "127.0.2." + std::to_string(n + 1);
    if (GamePortFree(a) && GamePortFree(b)) {
      game = a;
      datagrams = b;
    }
  }
  ASSERT_FALSE(game.empty()) << "no free pair of game addresses in 127.0.2.20-59";
  Recorder recorder;
  LinkOptions options;
  options.address = game;
  options.threads = 1;
  options.max_unbound_per_address = 1;
  options.setup_timeout = std::chrono::milliseconds(1000);
  options.trusted_proxies = *trusted;
  options.setup_behind_balancer = true;
  options.balancer_datagram_address = datagrams;
  LinkServer link(options, &recorder);
  ASSERT_TRUE(link.start().ok());

  struct Case {
    const char* name;
    const char* source;
    std::vector<uint8_t> prefix;
    bool set_up;
  };
  // One unbound connection per client address: the balancer's connections are
  // counted on the clients they name, an outsider's on its own address.
  const Case cases[] = {
      {"the balancer names a client", "127.0.2.1", ProxyV2("203.0.113.1"), true},
      {"and another client", "127.0.2.1", ProxyV2("203.0.113.2"), true},
      {"and the first client again: its bound is reached", "127.0.2.1", ProxyV2("203.0.113.1"),
       false},
      {"a health check (LOCAL) counts on the balancer", "127.0.2.1", ProxyV2("", true), true},
      {"an outsider's header is not read as one", "127.0.2.2", ProxyV2("203.0.113.9"), true},
      {"the balancer without a header is closed", "127.0.2.1", {}, false},
  };
  std::vector<std::unique_ptr<ProxiedLink>> held;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto l = std::make_unique<ProxiedLink>();
    ASSERT_TRUE(l->Open(c.source, options.address, c.prefix));
    wire::link_setup::ServerHello hello{};
    EXPECT_EQ(l->SetUpWithoutEcho(&hello), c.set_up);
    held.push_back(std::move(l));
  }
  EXPECT_EQ(link.stats().refused, 1u);

  // The set-up datagram sent to the balancer's address is answered there,
  // though no connection of this process is waiting for it.
  const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to = RawLink::Address(datagrams, 7781);
  ASSERT_EQ(::connect(udp, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  wire::link_setup::ServerHello other{};
  other[1] = 0x42;
  EXPECT_TRUE(wire::link_setup::EchoHelloAndAwaitAck(udp, other, 3).ok());
  ::close(udp);
  held.clear();
  link.stop();
}

TEST(BehindABalancer, TheWebServiceTakesTheClientFromATrustedBalancerOnly) {
  auto dir = pd::testing::MakeTempDir("balancer-web");
  auto tls = MakeCaAndServerCert(dir, TlsCertOptions{{"localhost"}, {"127.0.2.30"}});
  ASSERT_TRUE(tls.ok());
  auto trusted = ParseTrustedNetworks("127.0.2.1");
  ASSERT_TRUE(trusted.ok());
  HttpOptions options;
  options.address = "127.0.2.30";
  options.port = 0;
  options.cert_file = tls->server_cert.string();
  options.key_file = tls->server_key.string();
  options.io_threads = 1;
  options.workers = 1;
  options.trusted_proxies = *trusted;
  HttpServer http;
  ASSERT_TRUE(http.Start(options,
                         [](const HttpRequest& r) {
                           return HttpReply{200, r.remote_address};
                         })
                  .ok());

  struct Case {
    const char* name;
    const char* source;
    std::vector<uint8_t> prefix;
    const char* forwarded;  // X-Forwarded-For, or nullptr
    const char* seen;       // the address the handler sees; "" for no answer
  };
  const Case cases[] = {
      {"a PROXY header from the balancer", "127.0.2.1", ProxyV2("203.0.113.5"), nullptr,
       "203.0.113.5"},
      {"a LOCAL header", "127.0.2.1", ProxyV2("", true), nullptr, "127.0.2.1"},
      {"X-Forwarded-For from the balancer",
       "127.0.2.1",
       {},
       "6.6.6.6, 198.51.100.4",
       "198.51.100.4"},
      {"the header wins over X-Forwarded-For", "127.0.2.1", ProxyV2("203.0.113.5"), "6.6.6.6",
       "203.0.113.5"},
      {"X-Forwarded-For from an outsider", "127.0.2.2", {}, "198.51.100.4", "127.0.2.2"},
      {"a PROXY header from an outsider is no TLS", "127.0.2.2", ProxyV2("203.0.113.5"), nullptr,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boost::asio::io_context io;
    boost::asio::ssl::context client_tls(boost::asio::ssl::context::tls_client);
    client_tls.load_verify_file(tls->ca_cert.string());
    client_tls.set_verify_mode(boost::asio::ssl::verify_peer);
    boost::asio::ssl::stream<boost::asio::ip::tcp::socket> stream(io, client_tls);
    boost::system::error_code ec;
    auto& raw = stream.next_layer();
    raw.open(boost::asio::ip::tcp::v4());
    raw.bind({boost::asio::ip::make_address(c.source), 0});
    raw.connect(
        {boost::asio::ip::make_address(options.address), static_cast<uint16_t>(http.port())});
    timeval bound{3, 0};
    ::setsockopt(raw.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    if (!c.prefix.empty()) boost::asio::write(raw, boost::asio::buffer(c.prefix));
    stream.handshake(boost::asio::ssl::stream_base::client, ec);
    if (std::string(c.seen).empty()) {
      EXPECT_TRUE(ec) << "the handshake went through";
      continue;
    }
    ASSERT_FALSE(ec) << ec.message();
    std::string request = "POST /x HTTP/1.1\r\nHost: t\r\nContent-Length: 0\r\n";
    if (c.forwarded) request += std::string("X-Forwarded-For: ") + c.forwarded + "\r\n";
    request += "Connection: close\r\n\r\n";
    boost::asio::write(stream, boost::asio::buffer(request));
    std::string reply;
    std::array<char, 1024> buf{};
    for (;;) {
      size_t n = stream.read_some(boost::asio::buffer(buf), ec);
      reply.append(buf.data(), n);
      if (ec) break;
    }
    EXPECT_EQ(reply.substr(reply.find("\r\n\r\n") + 4), c.seen) << reply;
  }
  http.Stop();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace pd::devserver::testing
