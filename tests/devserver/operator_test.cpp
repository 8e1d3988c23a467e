// The back end as an operator runs it: the metrics' text format, health,
// readiness and metrics answered by the running program (the metrics read by
// Prometheus's own parser), a SIGTERM under load that loses no acknowledged
// write and exits 0, and a SIGHUP that reloads the certificate and kills
// nothing, with systemd told of each step.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "backend_fixture.h"
#include "devserver/common/metrics.h"
#include "devserver/doors/tls_certs.h"
#include "support/harness.h"
#include "support/loopback.h"
#include "support/program_run.h"
#include "support/test_services.h"

namespace pd::devserver::testing {

using namespace pd::devserver::common;
using namespace pd::devserver::doors;
using namespace pd::devserver::store;
using namespace pd::devserver::sqlite;
namespace {

namespace fs = std::filesystem;
using pd::testing::RunningProgram;
using session::GetDataValue;
using session::SplitListRecord;
using wire::PayloadWriter;
using wire::Tags;

// The Operator tests start this built binary as a process of its own, so it has to be built before
// they run.
const fs::path kDevserver = fs::path(PRIZEDRAW_TEST_BINARY_DIR) / "devserver/prizedraw-devserver";

// The cast is needed because isalpha is undefined for a negative char, which a byte above 127 can
// be. The colon belongs to metric names; ParseLabels turns away a label name that starts with one.
bool IsNameStart(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == ':';
}
bool IsNameChar(char c) {
  return IsNameStart(c) || std::isdigit(static_cast<unsigned char>(c));
}

// The labels of a sample ("a=\"x\",b=\"y\"", without the braces) as pairs; false
// when they are malformed.
bool ParseLabels(std::string_view text, std::vector<std::pair<std::string, std::string>>* out) {
  // i is the one cursor over the text, and each turn of the loop takes one pair and the comma
  // after it. For a="x",b="y" it stands at 0, passes the name to 1, the =" to 3, the value to 4,
  // the closing quote to 5 and the comma to 6, where b starts. An empty text gives no pairs and is
  // well formed.
  size_t i = 0;
  while (i < text.size()) {
    size_t start = i;
    if (!IsNameStart(text[i]) || text[i] == ':') return false;
    while (i < text.size() && IsNameChar(text[i])) ++i;
    std::string name(text.substr(start, i - start));
    // Both characters after the name are read here, so there must be at least two left; a name at
    // the very end of the text is malformed.
    if (i + 1 >= text.size() || text[i] != '=' || text[i + 1] != '"') return false;
    i += 2;
    std::string value;
    for (; i < text.size() && text[i] != '"'; ++i) {
      if (text[i] == '\\') {
        // Stepping over the backslash here keeps an escaped quote from ending the value. Only a
        // backslash, a quote or n may follow it, and a text that ends on the backslash is
        // malformed.
        if (++i >= text.size()) return false;
        if (text[i] != '\\' && text[i] != '"' && text[i] != 'n') return false;
      }
      value += text[i];
    }
    // The loop also stops when the text runs out, which means that the value was never closed.
    if (i >= text.size()) return false;
    ++i;  // the closing quote
    out->emplace_back(name, value);
    // The comma is required only when text is left, and the i++ in the condition takes it. A comma
    // at the very end is accepted, since the outer loop then finds nothing more to read.
    if (i < text.size() && text[i++] != ',') return false;
  }
  return true;
}

// Checks `text` against the exposition format: every sample of a family that a
// TYPE line declared, names and labels well formed, values numbers, histogram
// buckets cumulative up to +Inf, which equals the count. Returns the samples by
// their line's name and labels.
std::map<std::string, double> ParseExposition(const std::string& text) {
  // Filled as the TYPE lines go by, so a family's TYPE line has to come before its first sample.
  // Only the presence of the name is checked below; the kind itself is not compared.
  std::map<std::string, std::string> types;
  // The key is the sample as written, braces and escapes included, so a test must look it up with
  // the same label order and the same escaping. A repeated sample replaces the earlier value.
  std::map<std::string, double> samples;
  struct Bucket {
    double upper;
    double value;
  };
  std::map<std::string, std::vector<Bucket>> buckets;  // by series, without "le"
  for (const auto& raw : session::Split(text, '\n')) {
    const std::string line(raw);
    if (line.empty()) continue;
    SCOPED_TRACE(line);
    if (line.rfind("# HELP ", 0) == 0) continue;
    if (line.rfind("# TYPE ", 0) == 0) {
      // "# TYPE " is 7 characters long; what is left is the family and its kind with one space
      // between them.
      auto parts = session::Split(line.substr(7), ' ');
      EXPECT_EQ(parts.size(), 2u);
      if (parts.size() == 2) types[std::string(parts[0])] = std::string(parts[1]);
      continue;
    }
    size_t i = 0;
    // A bad line is reported and skipped, so the rest of the text is still checked. A comment line
    // that is neither HELP nor TYPE ends up here too, because # does not start a name.
    if (line.empty() || !IsNameStart(line[0])) {
      ADD_FAILURE() << "not a sample line";
      continue;
    }
    while (i < line.size() && IsNameChar(line[i])) ++i;
    const std::string name = line.substr(0, i);
    std::string labels_text;
    std::vector<std::pair<std::string, std::string>> labels;
    if (i < line.size() && line[i] == '{') {
      // The search runs from the end because a label value may itself hold a closing brace, while
      // nothing after the labels does.
      size_t close = line.rfind('}');
      if (close == std::string::npos) {
        ADD_FAILURE() << "labels not closed";
        continue;
      }
      labels_text = line.substr(i, close - i + 1);
      // The parser gets the text between the braces, while labels_text keeps them for the key in
      // samples.
      EXPECT_TRUE(ParseLabels(std::string_view(line).substr(i + 1, close - i - 1), &labels));
      i = close + 1;
    }
    if (i >= line.size() || line[i] != ' ') {
      ADD_FAILURE() << "no value after the name";
      continue;
    }
    const std::string v = line.substr(i + 1);
    char* end = nullptr;
    // strtod leaves end at the first character it could not read, so the check below fails on
    // anything after the number, a timestamp included. For +Inf end stays null, which is why that
    // case is left out of the check.
    const double value = v == "+Inf" ? INFINITY : std::strtod(v.c_str(), &end);
    if (v != "+Inf") {
      EXPECT_EQ(end, v.c_str() + v.size());
    }
    // A histogram has one TYPE line for its family, while its samples carry a suffix. For
    // prizedraw_web_request_seconds_bucket, which has no TYPE line of its own, cutting _bucket
    // gives the declared prizedraw_web_request_seconds. A name that is declared as it stands is
    // kept whole, and once a suffix is cut the family is known, so no second one is taken off.
    std::string family = name;
    for (std::string suffix : {"_bucket", "_sum", "_count"}) {
      if (!types.count(family) && family.ends_with(suffix) &&
          types.count(family.substr(0, family.size() - suffix.size()))) {
        family = family.substr(0, family.size() - suffix.size());
      }
    }
    EXPECT_TRUE(types.count(family)) << "no TYPE for " << family;
    samples[name + labels_text] = value;
    if (name.ends_with("_bucket")) {
      // Buckets that differ only in le have to meet under one key, so the key is the family with
      // the other labels. Both le="0.001" and le="+Inf" of endpoint="/x" go to
      // prizedraw_web_request_seconds{endpoint="/x"}.
      std::string series = family;
      double upper = NAN;
      std::string rest;
      for (const auto& [k, lv] : labels) {
        if (k == "le") {
          upper = lv == "+Inf" ? INFINITY : std::strtod(lv.c_str(), nullptr);
        } else {
          rest += (rest.empty() ? "" : ",") + k + "=\"" + lv + "\"";
        }
      }
      buckets[series + (rest.empty() ? "" : "{" + rest + "}")].push_back({upper, value});
    }
  }
  for (auto& [series, list] : buckets) {
    SCOPED_TRACE(series);
    // Sorting by bound makes the checks independent of the order in which the lines were written.
    // The list has at least one entry, since a series is only created by adding a bucket to it, so
    // back() below is valid.
    std::sort(list.begin(), list.end(),
              [](const Bucket& a, const Bucket& b) { return a.upper < b.upper; });
    for (size_t k = 1; k < list.size(); ++k) EXPECT_GE(list[k].value, list[k - 1].value);
    EXPECT_EQ(list.back().upper, INFINITY);
    const size_t brace = series.find('{');
    // The suffix goes between the family and the labels:
    // prizedraw_web_request_seconds{endpoint="/x"} becomes
    // prizedraw_web_request_seconds_count{endpoint="/x"}, the key under which the count was stored
    // above.
    const std::string count = brace == std::string::npos
                                  ? series + "_count"
                                  : series.substr(0, brace) + "_count" + series.substr(brace);
    EXPECT_EQ(list.back().value, samples[count]);
  }
  return samples;
}

// One Metrics object gets counts, observations and a collector's value, and its rendered text is
// read back by ParseExposition, which makes the format checks. The cases then compare single
// samples.
TEST(Metrics, TheTextFormatHasEachFamilyTypedCountersCumulativeBucketsAndEscapedLabels) {
  Metrics m;
  // These two calls name the same labels, so they add up in one sample: 1 and 2 make the 3
  // expected below.
  m.Count("prizedraw_web_requests_total", {{"endpoint", "/x"}, {"status", "200"}});
  m.Count("prizedraw_web_requests_total", {{"endpoint", "/x"}, {"status", "200"}}, 2);
  m.Count("prizedraw_throttled_total", {{"limit", "a \"quoted\" \\ name\n"}});
  m.Count("prizedraw_no_such_metric");  // logged and dropped
  // The buckets are cumulative: 0.0005 is within 0.001 (1), both 0.003 within 0.005 (3), 0.2
  // within 0.25 (4), and 20 is above the bound 10, so only +Inf counts it (5). The sum is 0.0005 +
  // 0.003 + 0.003 + 0.2 + 20 = 20.2065.
  for (double v : {0.0005, 0.003, 0.003, 0.2, 20.0})
    m.Observe("prizedraw_web_request_seconds", {{"endpoint", "/x"}}, v);
  m.AddCollector([](MetricSink& sink) { sink.Value("prizedraw_game_connections", {}, 7); });
  const std::string text = m.Render();
  auto samples = ParseExposition(text);
  struct Case {
    const char* sample;
    double value;
  };
  const Case cases[] = {
      {R"(prizedraw_web_requests_total{endpoint="/x",status="200"})", 3},
      {R"(prizedraw_throttled_total{limit="a \"quoted\" \\ name\n"})", 1},
      {R"(prizedraw_web_request_seconds_bucket{endpoint="/x",le="0.001"})", 1},
      {R"(prizedraw_web_request_seconds_bucket{endpoint="/x",le="0.005"})", 3},
      {R"(prizedraw_web_request_seconds_bucket{endpoint="/x",le="0.25"})", 4},
      {R"(prizedraw_web_request_seconds_bucket{endpoint="/x",le="10"})", 4},
      {R"(prizedraw_web_request_seconds_bucket{endpoint="/x",le="+Inf"})", 5},
      {R"(prizedraw_web_request_seconds_count{endpoint="/x"})", 5},
      {"prizedraw_game_connections", 7},
      {"prizedraw_draws_total", 0},  // a counter shows before its first event
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sample);
    // The presence is asserted first because operator[] on the map would add a missing sample as
    // 0, and the case that expects 0 would then pass without its line.
    ASSERT_TRUE(samples.count(c.sample)) << text;
    EXPECT_DOUBLE_EQ(samples[c.sample], c.value);
  }
  EXPECT_NEAR(samples[R"(prizedraw_web_request_seconds_sum{endpoint="/x"})"], 20.2065, 1e-9);
  EXPECT_EQ(text.find("prizedraw_no_such_metric"), std::string::npos);
  EXPECT_NE(text.find("# TYPE prizedraw_web_request_seconds histogram"), std::string::npos);
}

// A kept histogram takes durations: a duration on a bound falls in that bucket,
// one nanosecond more in the next, and the sum is exact to the nanosecond.
TEST(Metrics, AKeptHistogramPutsDurationsInTheirBucketsWithTheExactSum) {
  using std::chrono::nanoseconds;
  struct Case {
    nanoseconds took;
    const char* first_bucket;  // the smallest bound that counts it
  };
  // The bounds are in seconds: 10'000 ns is 1e-05 s and falls in the first bucket, while 10'001 ns
  // goes to 2.5e-05. Ten seconds exactly still belong to the bound 10, and one nanosecond more is
  // counted by +Inf alone.
  const Case cases[] = {
      {nanoseconds(0), "1e-05"},
      {nanoseconds(-5), "1e-05"},  // a clock that stepped back: no time
      {nanoseconds(10'000), "1e-05"},
      {nanoseconds(10'001), "2.5e-05"},
      {nanoseconds(999'999), "0.001"},
      {nanoseconds(10'000'000'000), "10"},
      {nanoseconds(10'000'000'001), "+Inf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.took.count());
    // A fresh object for each case, so the histogram holds exactly one observation and every
    // bucket reads 0 or 1.
    Metrics m;
    m.Histogram("prizedraw_game_message_seconds", {{"message", "CLICK"}}).Observe(c.took);
    auto samples = ParseExposition(m.Render());
    const std::string series = R"(prizedraw_game_message_seconds_bucket{message="CLICK",le=")";
    double below = 0;
    bool seen = false;
    for (double bound : Metrics::Buckets()) {
      // The bound is written with fmt's shortest form, such as 1e-05, and has to match the text
      // that Render puts in le.
      const double got = samples[series + fmt::format("{}", bound) + "\"}"];
      // The first bucket that reads 1 is the one the duration fell in. The later ones read 1 as
      // well because they are cumulative, which the check on below covers.
      if (!seen && got == 1) {
        EXPECT_EQ(fmt::format("{}", bound), c.first_bucket);
        seen = true;
      }
      EXPECT_GE(got, below);
      below = got;
    }
    // No finite bound counted the duration, which is right only for the case above the largest
    // bound.
    if (!seen) {
      EXPECT_STREQ(c.first_bucket, "+Inf");
    }
    EXPECT_EQ(samples[series + "+Inf\"}"], 1);
    // The tolerance of 1e-12 s is a thousandth of a nanosecond, so a sum that is off by one
    // nanosecond fails. A negative duration is expected to add 0.
    EXPECT_NEAR(samples[R"(prizedraw_game_message_seconds_sum{message="CLICK"})"],
                std::max<double>(0, static_cast<double>(c.took.count()) / 1e9), 1e-12);
  }
}

// Threads observe while another scrapes: every scrape reads as consistent
// (cumulative, +Inf equal to the count), and the last one counts every
// observation. A reference kept before a Reset stays usable.
TEST(Metrics, ObservationsFromManyThreadsWhileScrapingStayConsistent) {
  Metrics m;
  // The reference is taken once, before the threads start, and the same one is used by all
  // observers and again after the Reset.
  LatencyHistogram& kept = m.Histogram("prizedraw_chat_delivery_seconds", {{"from", "game"}});
  constexpr int kThreads = 4, kEach = 20000;
  std::atomic<bool> done{false};
  // The scraper needs no checks of its own: ParseExposition compares the buckets with the count on
  // each pass, so a scrape that caught an observation half recorded would fail there.
  std::thread scraper([&] {
    while (!done.load()) ParseExposition(m.Render());
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // The durations run from 0 to 2999 microseconds, so they spread over several buckets. Adding
      // t shifts each thread by one step against the others.
      for (int i = 0; i < kEach; ++i) kept.Observe(std::chrono::microseconds((i + t) % 3000));
    });
  }
  // The observers are joined before done is set, so scraping goes on until the last observation.
  // After both joins nothing writes any more, and the count has to be exactly 4 x 20000 = 80000.
  for (auto& t : threads) t.join();
  done = true;
  scraper.join();
  auto samples = ParseExposition(m.Render());
  EXPECT_EQ(samples[R"(prizedraw_chat_delivery_seconds_count{from="game"})"], kThreads * kEach);
  m.Reset();
  // After the Reset not even the family's name is left in the text.
  EXPECT_EQ(m.Render().find("prizedraw_chat_delivery_seconds"), std::string::npos);
  // Three microseconds lie within the first bound of 10. The bucket reads 1, so the many short
  // durations observed before the Reset are gone from it.
  kept.Observe(std::chrono::microseconds(3));
  samples = ParseExposition(m.Render());
  EXPECT_EQ(samples[R"(prizedraw_chat_delivery_seconds_bucket{from="game",le="1e-05"})"], 1);
}

// A plain HTTP GET; the status and the body.
std::pair<int, std::string> Get(const std::string& address, int port, const std::string& path) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, address.c_str(), &at.sin_addr);
  // Limits each recv to five seconds, so a server that accepts and then says nothing cannot hang
  // the test.
  timeval bound{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
    ::close(fd);
    return {0, ""};
  }
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: operator\r\n\r\n";
  (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string reply;
  char buf[4096];
  // Reads until the server closes the connection (0) or until an error or the five seconds end it
  // (-1). The length in the headers is not used, so a server that kept the connection open would
  // cost each call the full wait.
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
    reply.append(buf, static_cast<size_t>(n));
  ::close(fd);
  const size_t head_end = reply.find("\r\n\r\n");
  // In "HTTP/1.1 200" the status takes the three characters from offset 9, so a reply needs at
  // least 12. Anything shorter, or without the blank line that ends the headers, gives status 0
  // with whatever text came.
  if (reply.size() < 12 || head_end == std::string::npos) return {0, reply};
  return {std::atoi(reply.substr(9, 3).c_str()), reply.substr(head_end + 4)};
}

// The program on a loopback address and a fresh folder, its web service, game
// server and operator endpoints on ports checked free just before it starts.
class Program {
 public:
  Program(const fs::path& dir, const std::string& address, std::vector<std::string> extra = {},
          std::vector<std::string> env = {})
      : address_(address), data_(dir / "data") {
    // The numbers are chosen here and passed as arguments, so the tests know where to connect
    // without reading them from the log. The game port comes from FreeLinkPort because the link
    // uses its number for TCP and for datagrams.
    web_port_ = pd::testing::FreePort(address);
    operator_port_ = pd::testing::FreePort(address);
    game_port_ = pd::testing::FreeLinkPort(address);
    std::vector<std::string> args = {"--data",
                                     data_.string(),
                                     "--web-address",
                                     address,
                                     "--web-port",
                                     std::to_string(web_port_),
                                     "--game-address",
                                     address,
                                     "--game-port",
                                     std::to_string(game_port_),
                                     "--operator-port",
                                     std::to_string(operator_port_),
                                     "--threads",
                                     "2",
                                     "--fast-password-hash"};
    // The caller's arguments follow the common ones. The program starts on the next line, so any
    // file or socket that extra or env names has to exist before a Program is constructed.
    args.insert(args.end(), extra.begin(), extra.end());
    program_ = std::make_unique<RunningProgram>(kDevserver, args, dir / "server.log", env);
  }
  bool Ready() {
    // The CA file is read only after the ready line, because the program itself makes it while
    // starting on a fresh folder.
    if (!program_->WaitForOutput("devserver: ready", std::chrono::seconds(30))) return false;
    Trust(data_ / "tls" / "ca.pem");
    return true;
  }
  void Trust(const fs::path& ca) {
    // A whole new transport replaces the old one, so the next request opens a new connection and
    // checks the server's certificate against this CA.
    web_ = platform::MakeCurlTransport(platform::CurlTransportOptions{ca.string(), 5000});
  }
  // The body, or nullopt when no HTTP reply came.
  std::optional<std::string> Post(const std::string& path, const wire::Form& form) {
    std::optional<platform::WebResult> out;
    // The callback fills out, and the loop below pumps the transport about every millisecond until
    // it has, for 15 seconds at most. A certificate that the trusted CA does not vouch for counts
    // as a connection error, and the caller gets nullopt.
    web_->Post(
        platform::WebRequest{"https://" + address_ + ":" + std::to_string(web_port_) + path, form},
        [&](platform::WebResult r) { out = std::move(r); });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!out && std::chrono::steady_clock::now() < deadline) {
      web_->Pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!out || out->connection_error) return std::nullopt;
    return out->body;
  }
  // The operator endpoints answer plain HTTP on a port of their own, so this works without Trust
  // and whatever certificate is in use.
  std::pair<int, std::string> Operator(const std::string& path) {
    return Get(address_, operator_port_, path);
  }
  RunningProgram& program() { return *program_; }
  const fs::path& data() const { return data_; }
  const std::string& address() const { return address_; }
  uint16_t game_port() const { return game_port_; }

 private:
  std::string address_;
  fs::path data_;
  int web_port_ = 0, operator_port_ = 0;
  uint16_t game_port_ = 0;
  std::unique_ptr<RunningProgram> program_;
  // Null until Trust has run, directly or through Ready; Post must not be called before that.
  std::unique_ptr<platform::WebTransport> web_;
};

// A demo player signs in over the web, joins the game link and chats, so that each part of the
// back end has something to measure. The link stays open during the scrape, because the connection
// and player gauges are expected to be at least 1.
TEST(Operator, HealthReadinessAndMetricsOfARunningBackEnd) {
  auto dir = pd::testing::MakeTempDir("operator");
  const std::string address = pd::testing::kLoopback;
  Program p(dir, address, {"--seed-demo", "--log-json"});
  ASSERT_TRUE(p.Ready()) << p.program().output();
  auto signin = p.Post("/rodorEZ_login_nowgg.php", {{"email", "demo@prizedraw.test"},
                                                    {"password", "prizedraw-demo"},
                                                    {"version", "1.0.0"},
                                                    {"platform", "Android"}});
  ASSERT_TRUE(signin);
  GameClient link;
  ASSERT_TRUE(link.Connect(p.address(), p.game_port()));
  // The session from the web sign-in's reply is what the game link presents; PLAYER_DATA shows
  // that it was accepted. Without a session in the reply an empty one is sent.
  ASSERT_TRUE(link.SetName("demo@prizedraw.test", GetDataValue(*signin, "session:").value_or("")));
  ASSERT_TRUE(link.WaitFor(Tags::PLAYER_DATA));
  ASSERT_TRUE(link.Send(999));  // a kind the link does not know: ignored, timed as "other"
  PayloadWriter w;
  w.WriteString("hello operators");
  ASSERT_TRUE(link.Send(Tags::SEND_CHAT, w));
  ASSERT_TRUE(link.WaitFor(Tags::SEND_CHAT));

  EXPECT_EQ(p.Operator("/healthz"), (std::pair<int, std::string>{200, "ok\n"}));
  EXPECT_EQ(p.Operator("/readyz"), (std::pair<int, std::string>{200, "ready\n"}));
  EXPECT_EQ(p.Operator("/nothing").first, 404);
  // A message's time and the hand-out's are observed just after the echo went
  // out: the scrape is repeated until they show, for a bounded time.
  const std::string delivered = R"(prizedraw_chat_delivery_seconds_count{from="game"})";
  const std::string chat_handled = R"(prizedraw_game_message_seconds_count{message="SEND_CHAT"})";
  int status = 0;
  std::string text;
  // The time is checked after a scrape, so there is at least one. Running out of time is no
  // failure here: the cases below then report the missing sample together with the whole text.
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);;) {
    std::tie(status, text) = p.Operator("/metrics");
    if (status == 200 && text.find(delivered) != std::string::npos &&
        text.find(chat_handled) != std::string::npos)
      break;
    if (std::chrono::steady_clock::now() > until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(status, 200);
  auto samples = ParseExposition(text);
  struct Case {
    std::string sample;
    double at_least;
  };
  // These are lower bounds rather than exact values, since the running program may count more than
  // what this test sends.
  const Case cases[] = {
      {delivered, 1},
      {chat_handled, 1},
      {R"(prizedraw_game_message_seconds_count{message="SET_NAME"})", 1},
      {R"(prizedraw_game_message_seconds_count{message="other"})", 1},
      {R"(prizedraw_store_seconds_count{operation="chat post"})", 1},
      {R"(prizedraw_web_requests_total{endpoint="/rodorEZ_login_nowgg.php",status="200"})", 1},
      {R"(prizedraw_web_request_seconds_count{endpoint="/rodorEZ_login_nowgg.php"})", 1},
      {"prizedraw_chat_messages_total", 1},
      {"prizedraw_chat_deliveries_total", 1},
      {"prizedraw_game_connections", 1},
      {"prizedraw_game_players", 1},
      {"prizedraw_web_connections_total", 1},
      {"prizedraw_ready", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sample);
    ASSERT_TRUE(samples.count(c.sample)) << text;
    EXPECT_GE(samples[c.sample], c.at_least);
  }
  // And as Prometheus's own parser reads it.
  std::ofstream(dir / "metrics.txt") << text;
  // The stream above was a temporary, so the file is flushed and closed before Python opens it. A
  // failed assert in the script gives a nonzero exit code, as does a machine without python3 or
  // prometheus_client. The parser drops _total from a counter's family, hence
  // prizedraw_chat_deliveries. k[7:] cuts "_bucket", 7 characters, from the key and leaves the
  // bound.
  auto parsed = pd::testing::RunProgram(
      "/usr/bin/python3",
      {"-c",
       "import sys\n"
       "from prometheus_client.parser import text_string_to_metric_families\n"
       "families = list(text_string_to_metric_families(open(sys.argv[1]).read()))\n"
       "kinds = {f.name: f.type for f in families}\n"
       "assert kinds['prizedraw_web_request_seconds'] == 'histogram', kinds\n"
       "assert kinds['prizedraw_chat_deliveries'] == 'counter', kinds\n"
       // Every histogram: one set of bounds for all, cumulative, +Inf the count.
       "bounds = set()\n"
       "for f in families:\n"
       "  if f.type != 'histogram': continue\n"
       "  series = {}\n"
       "  for s in f.samples:\n"
       "    key = tuple(sorted((k, v) for k, v in s.labels.items() if k != 'le'))\n"
       "    series.setdefault(key, {})[s.name[len(f.name):] + s.labels.get('le', '')] = s.value\n"
       "  assert series, f.name\n"
       "  for key, v in series.items():\n"
       "    les = sorted((float(k[7:]), n) for k, n in v.items() if k.startswith('_bucket'))\n"
       "    bounds.add(tuple(b for b, _ in les))\n"
       "    assert all(a[1] <= b[1] for a, b in zip(les, les[1:])), (f.name, key, les)\n"
       "    assert les[-1][0] == float('inf') and les[-1][1] == v['_count'], (f.name, key)\n"
       "    assert v['_sum'] >= 0, (f.name, key)\n"
       "for name in ('prizedraw_game_message_seconds', 'prizedraw_chat_delivery_seconds',\n"
       "             'prizedraw_store_seconds', 'prizedraw_web_request_seconds'):\n"
       "  assert kinds[name] == 'histogram', (name, kinds)\n"
       "assert len(bounds) == 1, bounds\n"
       "print(len(families), 'families')\n",
       (dir / "metrics.txt").string()},
      dir / "parse.log", std::chrono::seconds(30));
  EXPECT_EQ(parsed.exit_code, 0) << parsed.output;
  // The program is stopped before its log is read, so the lines of the shutdown are checked too.
  EXPECT_EQ(p.program().Stop(), 0) << p.program().output();
  // Every line of the log is one JSON object with its time, level and message.
  size_t lines = 0;
  for (const auto& line : pd::session::Split(p.program().output(), '\n')) {
    if (line.empty()) continue;
    SCOPED_TRACE(std::string(line));
    // With exceptions turned off, a line that is not JSON gives a discarded value, which is no
    // object. The ASSERT has to come before the lookups, because a text key on anything but an
    // object or null throws.
    auto j = nlohmann::json::parse(line, nullptr, false);
    ASSERT_TRUE(j.is_object());
    EXPECT_TRUE(j["time"].is_string() && j["level"].is_string() && j["message"].is_string());
    ++lines;
  }
  // Keeps an empty or nearly empty log from passing the loop above unnoticed.
  EXPECT_GT(lines, 3u);
  // Reached only when no ASSERT has failed; after a failed one the folder stays, with the log and
  // the scraped text in it.
  fs::remove_all(dir);
}

// Players chat and register as fast as they can; SIGTERM comes in the middle.
// Whatever a client was told had happened is in the store afterwards.
TEST(Operator, SigtermUnderLoadLosesNoAcknowledgedWriteAndExitsZero) {
  auto dir = pd::testing::MakeTempDir("operator-drain");
  const std::string address = pd::testing::kLoopback;
  // The rate limits are raised far beyond what the test sends, so that throttling does not slow
  // the load. The drain gets 5 seconds, well inside the 20 that Stop waits below.
  Program p(dir, address,
            {"--chat-burst", "100000", "--chat-per-minute", "1000000", "--registrations-per-hour",
             "1000000", "--signin-per-minute-address", "1000000", "--drain-seconds", "5"});
  ASSERT_TRUE(p.Ready()) << p.program().output();
  constexpr int kPlayers = 4;
  std::vector<std::unique_ptr<GameClient>> links;
  // Each player is registered, signed in and linked one after another, so the load starts only
  // when all of them are in.
  for (int i = 0; i < kPlayers; ++i) {
    const std::string email = "drain" + std::to_string(i) + "@example.test";
    ASSERT_EQ(p.Post("/rodorEZ_register.php", {{"username", "Drain" + std::to_string(i)},
                                               {"password", "pw-drain-" + std::to_string(i)},
                                               {"email", email},
                                               {"code", ""}}),
              "Registration Successful, you can now login.");
    auto signin = p.Post("/rodorEZ_login_nowgg.php", {{"email", email},
                                                      {"password", "pw-drain-" + std::to_string(i)},
                                                      {"version", "1.0.0"},
                                                      {"platform", "Android"}});
    ASSERT_TRUE(signin);
    links.push_back(std::make_unique<GameClient>());
    ASSERT_TRUE(links.back()->Connect(p.address(), p.game_port()));
    ASSERT_TRUE(links.back()->SetName(email, GetDataValue(*signin, "session:").value_or(""),
                                      "1.0.0", "drain-device-" + std::to_string(i)));
    ASSERT_TRUE(links.back()->WaitFor(Tags::PLAYER_DATA));
  }

  // Each player sends its messages one after another and counts one as
  // acknowledged when it comes back; a web client registers accounts.
  std::atomic<bool> stop{false};
  std::mutex mutex;  // the two lists below
  std::vector<std::vector<std::string>> acknowledged(kPlayers);
  std::vector<std::thread> chatters;
  for (int i = 0; i < kPlayers; ++i) {
    // i is copied because the loop goes on changing it. Each thread uses only its own link and
    // shares nothing but the lists under the mutex and the stop flag.
    chatters.emplace_back([&, i] {
      for (int n = 0; n < 100000 && !stop.load(); ++n) {
        // The text is unique over the whole run, such as p2m17 for the eighteenth message of the
        // third player, so one lookup in the store settles whether that message was kept.
        const std::string text = "p" + std::to_string(i) + "m" + std::to_string(n);
        PayloadWriter w;
        w.WriteString(text);
        if (!links[static_cast<size_t>(i)]->Send(Tags::SEND_CHAT, w)) return;
        // Every message reaches every player: wait for this one among them.
        for (;;) {
          auto m = links[static_cast<size_t>(i)]->WaitFor(Tags::SEND_CHAT, std::chrono::seconds(3));
          if (!m) return;  // the connection went with the drain
          wire::PayloadReader r(m->payload);
          auto fields = SplitListRecord(r.ReadString().value_or(""));
          // The record has four fields and the third is the text, URL-encoded. Messages of the
          // other players come by here too and are passed over.
          if (fields.size() == 4 && wire::UrlDecode(fields[2]) == text) break;
        }
        std::lock_guard lock(mutex);
        // Only a message that came back is counted. One that was sent but not returned before the
        // connection ended may be in the store or not; neither is an error.
        acknowledged[static_cast<size_t>(i)].push_back(text);
      }
    });
  }
  std::vector<std::string> registered;
  // While the load runs, this is the only thread that calls Post; the main thread uses just the
  // process behind p, so the web transport is not shared.
  std::thread registrar([&] {
    Program& q = p;
    for (int n = 0; n < 100000 && !stop.load(); ++n) {
      const std::string email = "late" + std::to_string(n) + "@example.test";
      auto reply = q.Post("/rodorEZ_register.php", {{"username", "Late" + std::to_string(n)},
                                                    {"password", "pw-late-password"},
                                                    {"email", email},
                                                    {"code", ""}});
      if (!reply) return;  // no reply: nothing was promised
      // Any other reply promises nothing, so that address is left out and the next one is tried.
      if (*reply == "Registration Successful, you can now login.") {
        std::lock_guard lock(mutex);
        registered.push_back(email);
      }
    }
  });
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  auto count = [&] {
    std::lock_guard lock(mutex);
    size_t n = 0;
    for (const auto& a : acknowledged) n += a.size();
    return n;
  };
  auto registrations = [&] {
    std::lock_guard lock(mutex);
    return registered.size();
  };
  // Stops waiting once there are 200 messages and 5 registrations, or after 20 seconds. Too little
  // load is not reported here but by the two ASSERT_GE checks after the joins.
  while ((count() < 200 || registrations() < 5) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The flag is set only after the program has ended, so the clients are still writing while it
  // drains. Setting it earlier would take away the load that this test is about.
  const int exit_code = p.program().Stop(std::chrono::seconds(20));
  stop.store(true);
  // No ASSERT stands between the start of the threads and these joins: returning early would
  // destroy threads that are still joinable, which ends the whole test process. After the joins
  // registered can be read without the mutex.
  for (auto& t : chatters) t.join();
  registrar.join();
  EXPECT_EQ(exit_code, 0) << p.program().output();
  EXPECT_NE(p.program().output().find("draining"), std::string::npos);
  ASSERT_GE(count(), 200u);
  ASSERT_GE(registered.size(), 5u);

  StoreOptions o;
  o.file = p.data() / "prizedraw.sqlite";
  o.minimum_password_cost = true;
  // The program has exited by now, so this reads what it left in its database file rather than
  // anything it still held in memory.
  auto db = SqliteStore::Open(o);
  ASSERT_TRUE(db.ok()) << db.error().message;
  // One million is more than the 4 x 100,000 = 400,000 messages that the chatters could send at
  // most.
  auto chat = (*db)->RecentChat(0, 1000000);
  ASSERT_TRUE(chat.ok());
  std::set<std::string> stored;
  for (const auto& m : *chat) stored.insert(m.text);
  size_t missing = 0;
  for (const auto& player : acknowledged) {
    // Only what was acknowledged is looked up; further messages in the store are fine. Counting
    // the missing ones gives one failure with the total instead of one for each message.
    for (const auto& text : player) missing += stored.count(text) ? 0 : 1;
  }
  EXPECT_EQ(missing, 0u) << "of " << count() << " acknowledged messages";
  for (const auto& email : registered) {
    auto found = (*db)->FindPlayerByEmail(email);
    ASSERT_TRUE(found.ok());
    // The result has two layers: ok() says that the query worked, has_value() that a player with
    // this address exists.
    EXPECT_TRUE(found->has_value()) << email;
  }
  fs::remove_all(dir);
}

// What systemd would read from its notification socket.
class NotifySocket {
 public:
  // systemd's notifications are datagrams to a Unix socket, so this one has to be bound before the
  // program starts. A path longer than sun_path is cut to fit, so the test's folder needs a short
  // path. The outcome is kept for bound(), because an ASSERT cannot be used in a constructor.
  explicit NotifySocket(const fs::path& path) : path_(path) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un at{};
    at.sun_family = AF_UNIX;
    std::snprintf(at.sun_path, sizeof at.sun_path, "%s", path.c_str());
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
    // The ten seconds apply to each recv, so in WaitFor the wait starts again with every message
    // that arrives.
    timeval wait{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  }
  ~NotifySocket() { ::close(fd_); }
  bool bound() const { return bound_; }
  // The next message that holds `what`, or "" after the wait.
  std::string WaitFor(const std::string& what) {
    char buf[512];
    for (;;) {
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return "";
      // One recv takes one datagram, and those without the wanted text are dropped for good. The
      // calls therefore have to follow the order in which the program sends its messages.
      std::string m(buf, static_cast<size_t>(n));
      if (m.find(what) != std::string::npos) return m;
    }
  }

 private:
  fs::path path_;
  int fd_ = -1;
  bool bound_ = false;
};

TEST(Operator, SighupReloadsTheCertificateKillsNothingAndSystemdHearsOfEachStep) {
  auto dir = pd::testing::MakeTempDir("operator-hup");
  NotifySocket notify(dir / "notify.sock");
  ASSERT_TRUE(notify.bound());
  std::ofstream(dir / "devserver.toml") << "[chat]\nburst = 5\n";
  const std::string address = pd::testing::kLoopback;
  Program p(dir, address, {"--config", (dir / "devserver.toml").string()},
            {"NOTIFY_SOCKET=" + (dir / "notify.sock").string()});
  ASSERT_TRUE(p.Ready()) << p.program().output();
  // This also takes the READY=1 of the start out of the queue; otherwise the wait after the SIGHUP
  // could be met by the old message before the reload was done.
  EXPECT_NE(notify.WaitFor("READY=1"), "");
  const wire::Form leaderboard = {};
  // Shows that the client and the first certificate work together, so the refusal after the reload
  // can be put down to the renewal.
  ASSERT_TRUE(p.Post("/rodorEZ_leaderboard.php", leaderboard));

  // The operator renews the certificate: a new CA's, put where the old one was.
  auto renewed = MakeCaAndServerCert(dir / "renewed", TlsCertOptions{{"localhost"}, {p.address()}});
  ASSERT_TRUE(renewed.ok());
  // overwrite_existing is needed because the program's own files are already there. Certificate
  // and key are both in place before the signal, so the reload meets a matching pair. The old
  // ca.pem is left alone and serves below as the CA that no longer fits.
  fs::copy_file(renewed->server_cert, p.data() / "tls/server.pem",
                fs::copy_options::overwrite_existing);
  fs::copy_file(renewed->server_key, p.data() / "tls/server.key",
                fs::copy_options::overwrite_existing);
  // Two settings change at once, the burst from 5 to 9 and the log level to debug; the log line
  // checked below names both.
  std::ofstream(dir / "devserver.toml") << "[chat]\nburst = 9\n[log]\nlevel = \"debug\"\n";
  ASSERT_EQ(::kill(p.program().pid(), SIGHUP), 0);
  EXPECT_NE(notify.WaitFor("RELOADING=1"), "");
  // The program reports READY=1 again when the reload is over, so the checks that follow see its
  // result.
  EXPECT_NE(notify.WaitFor("READY=1"), "");
  // By default SIGHUP ends a process, so an answer here shows that the program handles it.
  EXPECT_EQ(p.Operator("/healthz").first, 200) << "SIGHUP ended the process";
  EXPECT_NE(p.program().output().find("reloaded the settings (log level debug, chat 9 at once"),
            std::string::npos)
      << p.program().output();
  // New connections meet the renewed certificate: the old CA no longer
  // vouches for it, the new one does.
  p.Trust(p.data() / "tls/ca.pem");
  EXPECT_FALSE(p.Post("/rodorEZ_leaderboard.php", leaderboard));
  p.Trust(renewed->ca_cert);
  EXPECT_TRUE(p.Post("/rodorEZ_leaderboard.php", leaderboard));

  // A renewal gone wrong (a key of another certificate) keeps the one in use,
  // and so does a configuration that no longer reads.
  std::ofstream(dir / "devserver.toml") << "[chat]\nburst = \"nine\"\n";
  auto other = MakeCaAndServerCert(dir / "other", TlsCertOptions{{"localhost"}, {p.address()}});
  ASSERT_TRUE(other.ok());
  // Only the key is copied, so server.pem still holds the renewed certificate and the two do not
  // belong together.
  fs::copy_file(other->server_key, p.data() / "tls/server.key",
                fs::copy_options::overwrite_existing);
  ASSERT_EQ(::kill(p.program().pid(), SIGHUP), 0);
  // READY=1 is expected after a reload that changed nothing as well. The RELOADING=1 before it is
  // dropped on the way by WaitFor.
  EXPECT_NE(notify.WaitFor("READY=1"), "");
  EXPECT_TRUE(p.Post("/rodorEZ_leaderboard.php", leaderboard));
  EXPECT_NE(p.program().output().find("the certificate in use stays"), std::string::npos);
  EXPECT_NE(p.program().output().find("the settings do not read, nothing changes"),
            std::string::npos);

  EXPECT_EQ(p.program().Stop(), 0) << p.program().output();
  // The datagram stays queued in this test's socket, so it can still be read after the program has
  // exited.
  EXPECT_NE(notify.WaitFor("STOPPING=1"), "");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace pd::devserver::testing

namespace pd::devserver::testing {

using namespace pd::devserver::common;
using namespace pd::devserver::doors;
using namespace pd::devserver::store;
using namespace pd::devserver::sqlite;
namespace {

// Several processes behind one name serve the operator's certificate rather
// than each its own; a client trusting the operator's CA is answered by each.
TEST(Operator, TheOperatorsCertificateIsServed) {
  auto dir = pd::testing::MakeTempDir("operator-cert");
  const std::string address = pd::testing::kLoopback;
  // The address is named along with the host because Post connects by address. The folder lies
  // outside the program's data folder, so the program learns of the files only through its
  // arguments.
  auto own = MakeCaAndServerCert(dir / "own", TlsCertOptions{{"prizedraw.test"}, {address}});
  ASSERT_TRUE(own.ok());
  Program p(
      dir, address,
      {"--tls-certificate", own->server_cert.string(), "--tls-key", own->server_key.string()});
  // Ready is not used here, because it would trust tls/ca.pem in the data folder, a file that must
  // not exist in this test. The CA is handed to Trust below instead.
  ASSERT_TRUE(p.program().WaitForOutput("devserver: ready", std::chrono::seconds(30)))
      << p.program().output();
  EXPECT_FALSE(fs::exists(p.data() / "tls/ca.pem")) << "a CA of its own was made";
  p.Trust(own->ca_cert);
  EXPECT_TRUE(p.Post("/rodorEZ_leaderboard.php", {}));
  EXPECT_EQ(p.program().Stop(), 0) << p.program().output();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace pd::devserver::testing
