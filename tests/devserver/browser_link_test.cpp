// What the back end does for the browser: the built site at / (types, gzip,
// caching, the page's policy, nothing outside the folder) and the game link as a
// WebSocket at /link (the origin check, the client identifier, the same frames,
// the same connection limits and the same chat fan-out as over TCP), through a
// WebSocket client of Boost.Beast over loopback TLS.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "backend_fixture.h"
#include "devserver/doors/proxy_protocol.h"
#include "devserver/doors/static_site.h"
#include "wire/frame_codec.h"

namespace pd::devserver::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace ssl = boost::asio::ssl;
namespace websocket = boost::beast::websocket;
using asio::ip::tcp;

namespace {

// A site folder like the one the web build lays out.
std::filesystem::path MakeSite(const std::filesystem::path& dir) {
  // Callers pass a folder inside a fresh temporary one, so a test can put files next to the site
  // without making them part of it.
  std::filesystem::create_directories(dir);
  auto put = [&](const std::string& name, const std::string& body) {
    std::ofstream(dir / name, std::ios::binary) << body;
  };
  put("index.html", "<!doctype html><title>prizedraw</title>");
  // The length is given because the bytes hold zeros: built from the literal alone, the string
  // would end at the leading zero and be empty.
  put("prizedraw.0123456789abcdef.wasm", std::string("\0asm\1\0\0\0", 8));
  // The body is plain text, not real gzip data, so a test can tell from the body alone which of
  // the two files was served.
  put("prizedraw.0123456789abcdef.wasm.gz", "gzipped-wasm");
  // This script has no .gz beside it, so it must go out plain even to a client that takes gzip.
  put("prizedraw.fedcba9876543210.js", "var Module;");
  put("sw.js", "self.addEventListener('fetch', function () {});");
  put("app.webmanifest", "{}");
  put("icon-192.00112233445566aa.png", "png");
  // The reverse case: a compressed copy whose plain file does not exist, which must not make
  // /orphan.js available.
  put("orphan.js.gz", "a compressed copy with no file");
  return dir;
}

// Names are compared exactly, case included, and the first match wins. An absent header gives
// nullopt, which differs from a header with an empty value; the encoding checks depend on that.
std::optional<std::string> Header(const HttpReply& r, const std::string& name) {
  for (const auto& [k, v] : r.headers)
    if (k == name) return v;
  return std::nullopt;
}

TEST(StaticSiteTest, EachFileComesWithItsTypeEncodingAndCaching) {
  const auto dir = pd::testing::MakeTempDir("site-test");
  auto site = StaticSite::Load(MakeSite(dir / "site"));
  ASSERT_TRUE(site) << site.error().message;
  // An encoding of nullopt means that the reply must carry no Content-Encoding at all. The policy
  // flag says whether a Content-Security-Policy header must be there.
  struct Case {
    const char* what;
    std::string path, accept;
    std::string type, body;
    std::optional<std::string> encoding;
    std::string cache;
    bool policy;
  };
  const std::string wasm("\0asm\1\0\0\0", 8);
  // The accept values cover how HTTP weighs encodings: "br, gzip;q=0.8" still accepts gzip, while
  // "gzip;q=0" names it only to refuse it and so must get the plain bytes. Files with a hash in
  // their name may be cached for a year (31536000 s is 365 days), since new content gets a new
  // name. The page, the service worker and the manifest keep their names and must be asked for
  // again.
  const Case cases[] = {
      {"the page", "/", "gzip", "text/html; charset=utf-8",
       "<!doctype html><title>prizedraw</title>", std::nullopt, "no-cache", true},
      {"the page by name", "/index.html", "", "text/html; charset=utf-8",
       "<!doctype html><title>prizedraw</title>", std::nullopt, "no-cache", true},
      {"WebAssembly, gzip taken", "/prizedraw.0123456789abcdef.wasm", "br, gzip;q=0.8",
       "application/wasm", "gzipped-wasm", "gzip", "public, max-age=31536000, immutable", false},
      {"WebAssembly, gzip refused", "/prizedraw.0123456789abcdef.wasm", "gzip;q=0",
       "application/wasm", wasm, std::nullopt, "public, max-age=31536000, immutable", false},
      {"WebAssembly, no encodings", "/prizedraw.0123456789abcdef.wasm", "", "application/wasm",
       wasm, std::nullopt, "public, max-age=31536000, immutable", false},
      {"a hashed script without a copy", "/prizedraw.fedcba9876543210.js", "gzip",
       "text/javascript; charset=utf-8", "var Module;", std::nullopt,
       "public, max-age=31536000, immutable", false},
      {"the service worker", "/sw.js", "", "text/javascript; charset=utf-8",
       "self.addEventListener('fetch', function () {});", std::nullopt, "no-cache", false},
      {"the manifest", "/app.webmanifest", "", "application/manifest+json", "{}", std::nullopt,
       "no-cache", false},
      {"an icon", "/icon-192.00112233445566aa.png", "gzip", "image/png", "png", std::nullopt,
       "public, max-age=31536000, immutable", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto reply = site->Get(c.path, c.accept);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->content_type, c.type);
    EXPECT_EQ(reply->body, c.body);
    // Comparing optionals checks both directions: an encoding that is missing fails, and so does
    // one that was not expected.
    EXPECT_EQ(Header(*reply, "Content-Encoding"), c.encoding);
    EXPECT_EQ(Header(*reply, "Cache-Control"), c.cache);
    EXPECT_EQ(Header(*reply, "X-Content-Type-Options"), "nosniff");
    // Only the presence of the policy is checked here; its text is compared in the HTTPS test at
    // the end.
    EXPECT_EQ(Header(*reply, "Content-Security-Policy").has_value(), c.policy);
  }
  // With an error_code the removal reports a failure instead of throwing, so a leftover folder
  // does not fail the test.
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

TEST(StaticSiteTest, NothingOutsideTheFolderNorAMissingFileIsServed) {
  const auto dir = pd::testing::MakeTempDir("site-test");
  auto site = StaticSite::Load(MakeSite(dir / "site"));
  ASSERT_TRUE(site) << site.error().message;
  // The file really exists one level above the site, so a path that climbed out would find
  // something. Without it, the refusals below would prove nothing.
  std::ofstream(dir / "secret.txt") << "not for the web";
  // The list holds climbing paths (plain, percent-encoded and with a backslash), a folder and a
  // file that do not exist, paths without the leading slash, the orphaned compressed copy, and a
  // file name used as if it were a folder.
  for (const char* path :
       {"/../secret.txt", "/..", "/sub/index.html", "/missing.js", "", "index.html", "/orphan.js",
        "/prizedraw.0123456789abcdef.wasm.gz/x", "/%2e%2e/secret.txt", "/..\\secret.txt"}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(site->Get(path, "gzip"));
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

TEST(StaticSiteTest, AFolderThatIsNoSiteIsRefused) {
  const auto dir = pd::testing::MakeTempDir("site-test");
  std::filesystem::create_directories(dir / "empty");
  // A folder that exists but has no page must say so in its error, while for a folder that is
  // absent any error will do.
  auto empty = StaticSite::Load(dir / "empty");
  ASSERT_FALSE(empty);
  EXPECT_NE(empty.error().message.find("no index.html"), std::string::npos);
  EXPECT_FALSE(StaticSite::Load(dir / "missing"));
  auto site = MakeSite(dir / "big");
  // The page alone is 39 bytes, so a bound of 16 is exceeded whether it is held against one file
  // or against their sum.
  EXPECT_FALSE(StaticSite::Load(site, 16));  // over the size bound
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

// A WebSocket client of the link, as the browser is: TLS to the web service,
// the upgrade at `path` with `origin`, then whole frames in binary messages.
class LinkSocket {
 public:
  // The upgrade's outcome: empty when it was taken, else why not. `forwarded`:
  // an X-Forwarded-For for the upgrade request, as a balancer that ends TLS
  // itself adds.
  std::string Open(const std::string& address, int port, const std::filesystem::path& ca,
                   const std::string& origin, const std::string& path = "/link",
                   const std::string& forwarded = "") {
    // Each step reports through the error code, and the returned text starts with the step that
    // failed. Tests match the "upgrade refused" prefix, so a failed connection or TLS handshake
    // cannot pass for a refusal by the origin check.
    beast::error_code ec;
    tls_.load_verify_file(ca.string(), ec);
    if (ec) return "CA: " + ec.message();
    tls_.set_verify_mode(ssl::verify_peer);
    // The stream is made only now because a TLS stream takes its verify mode from the context when
    // it is created. Until this line ws_ is empty, so the methods that read or write need Open to
    // have come first.
    ws_.emplace(io_, tls_);
    tcp::endpoint at(asio::ip::make_address(address), static_cast<uint16_t>(port));
    beast::get_lowest_layer(*ws_).connect(at, ec);
    if (ec) return "connect: " + ec.message();
    ws_->next_layer().handshake(ssl::stream_base::client, ec);
    if (ec) return "TLS: " + ec.message();
    // The decorator edits the upgrade request while the handshake builds it, so it must be set
    // before the handshake. An empty value leaves its header out altogether, which is how the case
    // without an origin is made.
    ws_->set_option(
        websocket::stream_base::decorator([origin, forwarded](websocket::request_type& r) {
          if (!origin.empty()) r.set(http::field::origin, origin);
          if (!forwarded.empty()) r.set("X-Forwarded-For", forwarded);
        }));
    websocket::response_type response;
    // The host is passed with its port, as a browser names it for a port other than the default
    // one.
    ws_->handshake(response, address + ":" + std::to_string(port), path, ec);
    if (ec) return "upgrade refused: " + ec.message();
    // Beast sends text messages unless told otherwise, and text must be valid UTF-8, which the
    // bytes of a frame need not be.
    ws_->binary(true);
    return "";
  }

  // One call makes one WebSocket message, however many frames the span holds. The write blocks,
  // and false means that it failed.
  bool Send(std::span<const uint8_t> frames) {
    beast::error_code ec;
    ws_->write(asio::buffer(frames.data(), frames.size()), ec);
    return !ec;
  }
  bool Send(uint16_t tag, const wire::PayloadWriter& w = {}) {
    return Send(wire::EncodeMessage(tag, w.bytes()));
  }
  // True only says that the frame was written. Whether the server accepted the player shows in the
  // PLAYER_DATA message, which the caller waits for. The last field is a token made from the
  // session with wire::LinkToken, not the session string as it stands.
  bool SetName(const Backend::Player& p) {
    wire::PayloadWriter w;
    w.WriteString(p.email)
        .WriteString("1.0.0")
        .WriteString("fedcba9876543210fedcba9876543210")  // a phone's, not the desk's
        .WriteString(wire::LinkToken(p.session));
    return Send(wire::Tags::SET_NAME, w);
  }

  // The next frame with these flags and tag (others are dropped), within `wait`.
  std::optional<wire::Frame> WaitFor(uint8_t flags, uint16_t tag,
                                     std::chrono::milliseconds wait = pd::testing::kPatience) {
    // The deadline is fixed once, so a stream of other frames cannot prolong the wait.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
      // Frames already decoded are tried before the socket is read, because one message can bring
      // several. On a match the later ones stay in the decoder for the next call, but those
      // skipped on the way are gone, so callers must wait for frames in the order they arrive.
      while (auto f = decoder_.Next()) {
        if (f->flags == flags && f->tag == tag) return f;
      }
      if (closed_ || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      if (!ReadOnce(deadline)) return std::nullopt;
    }
  }
  // Flags of 0 pick ordinary messages; the client identifier comes as a command and is awaited
  // through WaitFor with kFlagCommand.
  std::optional<wire::Frame> WaitForMessage(uint16_t tag) { return WaitFor(0, tag); }

  // True once the server closed the connection (within `wait`).
  bool ClosedWithin(std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // Messages that still arrive are read and the loop goes on, as the server may send some before
    // it closes. A failed read with closed_ still false means that the time ran out.
    while (!closed_ && std::chrono::steady_clock::now() < deadline) {
      if (!ReadOnce(deadline) && !closed_) return false;
    }
    return closed_;
  }

 private:
  // Reads one whole WebSocket message and feeds it to the decoder. The read is asynchronous
  // because a blocking one could not be held to a deadline. False means either a timeout or a
  // closed connection, and closed_ tells which.
  bool ReadOnce(std::chrono::steady_clock::time_point deadline) {
    bool done = false;
    beast::error_code result;
    ws_->async_read(buffer_, [&](beast::error_code ec, size_t) {
      done = true;
      result = ec;
    });
    // A context that ran out of work on the previous read stays stopped, and run_until would then
    // return at once without reading.
    io_.restart();
    io_.run_until(deadline);
    if (!done) {
      // The handler writes to done and result, which live on this stack frame, so it has to run
      // before the method returns. Cancelling ends the read with an error and the second run
      // delivers it. This path leaves closed_ alone, since the server closed nothing.
      beast::get_lowest_layer(*ws_).cancel();
      io_.restart();
      io_.run();
      return false;
    }
    // Whatever ended the read, a proper close or a dropped connection, counts as closed, and
    // closed_ is not reset afterwards.
    if (result) {
      closed_ = true;
      return false;
    }
    auto data = buffer_.cdata();
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and this method
    // returns bool.
    EXPECT_TRUE(
        decoder_
            .Feed(std::span<const uint8_t>(static_cast<const uint8_t*>(data.data()), data.size()))
            .ok());
    // The decoder has been given the whole buffer. Bytes left here would stay in front of the next
    // message and be fed a second time.
    buffer_.consume(buffer_.size());
    return true;
  }

  // The context and the TLS settings are declared before the stream that uses them, so the stream
  // is destroyed first.
  asio::io_context io_;
  ssl::context tls_{ssl::context::tls_client};
  std::optional<websocket::stream<beast::ssl_stream<tcp::socket>>> ws_;
  beast::flat_buffer buffer_;
  wire::FrameDecoder decoder_{1 << 20};
  bool closed_ = false;
};

class BrowserLinkTest : public ::testing::Test {
 protected:
  // Static because it runs in the initializer of backend_, while the fixture is still being built.
  // The bound of three connections without a player lets the limit test reach it with four
  // sockets.
  static BackendOptions Options() {
    BackendOptions o;
    o.browser_link = true;
    o.link_origins = {"https://phone.example.test"};
    o.tune_game = [](GameServerOptions& g) { g.max_unbound_per_address = 3; };
    return o;
  }
  // The backend is built along with the fixture, where a fatal assertion cannot be used. A failure
  // here keeps the test body from running.
  void SetUp() override { ASSERT_TRUE(backend_.ok()); }
  std::string Origin() const { return backend_.base_url(); }
  std::string Open(LinkSocket& s, const std::string& origin) {
    return s.Open(backend_.address(), backend_.web().port(), backend_.ca_file(), origin);
  }
  // GoogleTest makes a new fixture for each test, so each one has its own server, with no
  // connections or refusals counted from another.
  Backend backend_{Options()};
};

TEST_F(BrowserLinkTest, TheUpgradeIsTakenOnlyFromThePagesOwnOriginOrAConfiguredOne) {
  struct Case {
    const char* what;
    std::string origin;
    bool taken;
  };
  // Each refused origin differs from a good one in one respect, such as the scheme alone for the
  // plain http case. Two cases are taken, which stays within the fixture's bound of three even if
  // the server has not yet noticed that the first socket closed.
  const Case cases[] = {
      {"the page's own origin", Origin(), true},
      {"a configured origin", "https://phone.example.test", true},
      {"another site", "https://elsewhere.example.test", false},
      {"the same host over plain http",
       "http://" + backend_.address() + ":" + std::to_string(backend_.web().port()), false},
      {"no origin at all", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LinkSocket s;
    const std::string outcome = Open(s, c.origin);
    if (c.taken) {
      EXPECT_EQ(outcome, "");
      // The set-up's end: the client identifier, as on the TCP link.
      EXPECT_TRUE(s.WaitFor(wire::kFlagCommand, wire::kCommandClientId));
    } else {
      // rfind with position 0 looks only at the start of the text, so this tests for the prefix.
      EXPECT_EQ(outcome.rfind("upgrade refused", 0), 0u) << outcome;
    }
  }
  // The origin is the accepted one here, so the path alone must cause the refusal.
  LinkSocket elsewhere;
  EXPECT_EQ(elsewhere
                .Open(backend_.address(), backend_.web().port(), backend_.ca_file(), Origin(),
                      "/not-the-link")
                .rfind("upgrade refused", 0),
            0u);
}

TEST_F(BrowserLinkTest, APlayerBindsAndChatsWithATcpPlayerOverTheSameFrames) {
  auto ann = backend_.NewPlayer("Ann");
  auto bob = backend_.NewPlayer("Bob");
  LinkSocket phone;
  ASSERT_EQ(Open(phone, Origin()), "");
  ASSERT_TRUE(phone.WaitFor(wire::kFlagCommand, wire::kCommandClientId));
  ASSERT_TRUE(phone.SetName(ann));
  // Both sides wait for their player data before any chat is sent, so a message that goes missing
  // cannot be blamed on a player who was not bound yet.
  auto data = phone.WaitForMessage(wire::Tags::PLAYER_DATA);
  ASSERT_TRUE(data);

  GameClient desk;
  ASSERT_TRUE(desk.Connect(backend_));
  ASSERT_TRUE(desk.SetName(bob.email, bob.session));
  ASSERT_TRUE(desk.WaitFor(wire::Tags::PLAYER_DATA));

  // Two frames in one message, as the browser's client sends what one loop
  // iteration wrote: both are handled.
  wire::PayloadWriter first, second;
  first.WriteString("from the phone");
  second.WriteString("and again");
  std::vector<uint8_t> both = wire::EncodeMessage(wire::Tags::SEND_CHAT, first.bytes());
  std::vector<uint8_t> more = wire::EncodeMessage(wire::Tags::SEND_CHAT, second.bytes());
  both.insert(both.end(), more.begin(), more.end());
  ASSERT_TRUE(phone.Send(both));
  ExpectEachChatMessageOnce(desk, {"from the phone", "and again"});

  wire::PayloadWriter reply;
  reply.WriteString("from the desk");
  ASSERT_TRUE(desk.Send(wire::Tags::SEND_CHAT, reply));
  bool seen = false;
  // The phone's own two messages may come back to it ahead of the desk's, so up to four chat
  // messages are looked at before giving up.
  for (int n = 0; n < 4 && !seen; ++n) {
    auto m = phone.WaitForMessage(wire::Tags::SEND_CHAT);
    ASSERT_TRUE(m);
    wire::PayloadReader r(m->payload);
    // The text is the third of four fields and is URL-encoded. A payload that holds no string is
    // read as an empty record, which does not match.
    auto fields = session::SplitListRecord(r.ReadString().value_or(""));
    seen = fields.size() == 4 && wire::UrlDecode(fields[2]) == "from the desk";
  }
  EXPECT_TRUE(seen);
}

TEST_F(BrowserLinkTest, TheTcpLinksLimitsHoldAndAMalformedStreamIsClosed) {
  // Three connections bound to no player from one address are allowed (the
  // fixture's bound); the fourth is closed at once.
  std::vector<std::unique_ptr<LinkSocket>> open;
  // The sockets are kept so that their places stay taken, and each waits for its client identifier
  // so that it is set up before the next one tries. They are held by pointer because a LinkSocket,
  // with its io_context, cannot be moved inside a vector.
  for (int n = 0; n < 3; ++n) {
    open.push_back(std::make_unique<LinkSocket>());
    ASSERT_EQ(Open(*open.back(), Origin()), "");
    ASSERT_TRUE(open.back()->WaitFor(wire::kFlagCommand, wire::kCommandClientId));
  }
  LinkSocket fourth;
  // The outcome is not checked, because the refusal may show during the upgrade or just after it.
  // What must hold is that the connection ends and is counted as refused.
  Open(fourth, Origin());
  EXPECT_TRUE(fourth.ClosedWithin(pd::testing::kPatience));
  EXPECT_GE(backend_.game().link().stats().refused, 1u);

  // A frame that announces more than the bound: the connection goes.
  const uint8_t huge[] = {0x7f, 0xff, 0xff, 0xff, 0, 0, 1};
  // The first four bytes, read in big-endian order, make 2147483647, yet only seven bytes are
  // sent. The server has to close on the announced size, without waiting for the rest.
  ASSERT_TRUE(open[0]->Send(huge));
  EXPECT_TRUE(open[0]->ClosedWithin(pd::testing::kPatience));
  // The others are untouched.
  EXPECT_FALSE(open[1]->ClosedWithin(std::chrono::milliseconds(200)));
}

// Behind a balancer that ends TLS, the upgraded link is counted on the client
// that the balancer names, as the web door's requests are; from a peer that is
// no trusted balancer the header is not believed. One connection bound to no
// player per address.
TEST(BrowserLinkBehindABalancer, TheLinkIsCountedOnTheClientATrustedBalancerNames) {
  struct Step {
    const char* forwarded;
    bool taken;
  };
  struct Case {
    const char* what;
    const char* trusted;  // the web door's trusted balancers; "" for none
    std::vector<Step> steps;
  };
  // With one place per address, the trusted case goes: .1 takes its place, .2 has a place of its
  // own, and .1 again is refused. Without the header the connection counts on the peer itself, so
  // the first is taken and the second refused. From an untrusted peer both names are ignored and
  // both connections count on the peer, so the second is refused although its name is new.
  const Case cases[] = {
      {"from a trusted balancer",
       "127.0.0.0/8",
       {{"203.0.113.1", true},
        {"203.0.113.2", true},
        {"203.0.113.1", false},
        {"", true},
        {"", false}}},
      {"from a peer that is no balancer", "", {{"203.0.113.1", true}, {"203.0.113.2", false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BackendOptions o;
    o.browser_link = true;
    o.tune_game = [](GameServerOptions& g) { g.max_unbound_per_address = 1; };
    const std::string trusted = c.trusted;
    o.tune_web = [trusted](WebOptions& w) {
      if (!trusted.empty()) w.trusted_proxies = doors::ParseTrustedNetworks(trusted).value();
    };
    // A new backend for each case starts with no places taken and a refusal count of zero, which
    // the exact comparison at the end needs.
    Backend backend(o);
    ASSERT_TRUE(backend.ok());
    // The sockets stay open until the case ends. If each closed after its step, its place would be
    // free again and the repeated address would be accepted.
    std::vector<std::unique_ptr<LinkSocket>> held;
    for (const Step& step : c.steps) {
      SCOPED_TRACE(std::string("X-Forwarded-For: ") + step.forwarded);
      held.push_back(std::make_unique<LinkSocket>());
      LinkSocket& s = *held.back();
      const std::string outcome = s.Open(backend.address(), backend.web().port(), backend.ca_file(),
                                         backend.base_url(), "/link", step.forwarded);
      if (step.taken) {
        EXPECT_EQ(outcome, "");
        EXPECT_TRUE(s.WaitFor(wire::kFlagCommand, wire::kCommandClientId));
      } else {
        // As in the limit test, the outcome of the upgrade is left open and only the closing
        // counts.
        EXPECT_TRUE(s.ClosedWithin(std::chrono::seconds(5)));
      }
    }
    const auto refusals =
        std::count_if(c.steps.begin(), c.steps.end(), [](const Step& s) { return !s.taken; });
    // Exact equality also shows that no accepted step was counted as a refusal: two for the
    // trusted case, one for the other.
    EXPECT_EQ(backend.game().link().stats().refused, static_cast<uint64_t>(refusals));
  }
}

TEST(BrowserSiteTest, TheWebServiceServesTheSiteOverHttps) {
  const auto dir = pd::testing::MakeTempDir("site-test");
  BackendOptions o;
  o.game_server = false;
  o.site = MakeSite(dir / "site");
  Backend backend(o);
  ASSERT_TRUE(backend.ok());
  asio::io_context io;
  ssl::context tls(ssl::context::tls_client);
  tls.load_verify_file(backend.ca_file().string());
  tls.set_verify_mode(ssl::verify_peer);
  beast::ssl_stream<tcp::socket> stream(io, tls);
  stream.next_layer().connect(tcp::endpoint(asio::ip::make_address(backend.address()),
                                            static_cast<uint16_t>(backend.web().port())));
  stream.handshake(ssl::stream_base::client);
  // The requests share one connection, which HTTP/1.1 (the 11) keeps open by default. Each
  // response is read to its end before the next request is written, so a buffer for each call is
  // enough.
  auto get = [&](const std::string& target, const std::string& accept) {
    http::request<http::empty_body> req(http::verb::get, target, 11);
    req.set(http::field::host, backend.address());
    if (!accept.empty()) req.set(http::field::accept_encoding, accept);
    http::write(stream, req);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(stream, buffer, res);
    return res;
  };
  auto page = get("/", "");
  EXPECT_EQ(page.result_int(), 200);
  EXPECT_EQ(page[http::field::content_type], "text/html; charset=utf-8");
  EXPECT_EQ(page["Content-Security-Policy"], StaticSite::kContentSecurityPolicy);
  auto wasm = get("/prizedraw.0123456789abcdef.wasm", "gzip");
  EXPECT_EQ(wasm.result_int(), 200);
  EXPECT_EQ(wasm[http::field::content_type], "application/wasm");
  EXPECT_EQ(wasm[http::field::content_encoding], "gzip");
  EXPECT_EQ(wasm.body(), "gzipped-wasm");
  // A path with no file gets a 404, not the page in its place.
  auto missing = get("/nothing-here.js", "");
  EXPECT_EQ(missing.result_int(), 404);
  // The form posts still work beside it.
  EXPECT_EQ(session::GetDataValue(backend.SignIn("nobody@example.test", "x"), "response:"),
            "Email Not Registered");
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
}  // namespace pd::devserver::testing
