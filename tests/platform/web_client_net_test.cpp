// The web client through the real libcurl transport against a loopback HTTPS
// server with a CA made for the test: form encoding, replies of any status, and
// the failures that count as connection errors.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "platform/engine.h"
#include "platform/web_client.h"
#include "support/https_server.h"
#include "support/wait.h"

namespace pd::platform {
namespace {

using testing::HttpsReply;
using testing::HttpsTestServer;
using testing::ReceivedPost;
using Clock = std::chrono::steady_clock;

// Posts and pumps until the outcome arrives (or 20 s pass, a test failure).
WebResult PostAndWait(WebTransport& t, const std::string& url, const wire::Form& form) {
  std::optional<WebResult> out;
  t.Post(WebRequest{url, form}, [&](WebResult r) { out = std::move(r); });
  auto deadline = Clock::now() + std::chrono::seconds(20);
  while (!out && Clock::now() < deadline) {
    t.Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!out) {
    ADD_FAILURE() << "no outcome for " << url;
    return WebResult{true, 0, "", "timed out in the test"};
  }
  return *out;
}

// A loopback port held for the test: bound and never listening, a connect is
// refused; listening but never accepting, the kernel completes each connection
// and then not a word comes, not even the TLS handshake.
class LoopbackPort {
 public:
  explicit LoopbackPort(bool listening) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    if (listening) ::listen(fd_, 8);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~LoopbackPort() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Waits (bounded) until `pred` holds, without pumping the transport.
template <class Pred>
bool WaitWithoutPumping(Pred pred) {
  return testing::WaitUntil(pred);
}

// Pumps until `pred` holds (bounded).
template <class Pred>
bool PumpUntil(WebTransport& t, Pred pred) {
  return testing::WaitUntil([&] {
    t.Pump();
    return pred();
  });
}

class WebClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ok()) << server_.error();
    transport_ = MakeCurlTransport(CurlTransportOptions{server_.ca_file().string()});
  }
  HttpsTestServer server_;
  std::unique_ptr<WebTransport> transport_;
};

TEST_F(WebClientTest, FieldsWithSpecialCharactersArriveIntact) {
  server_.OnPost("/rodorEZ_login_nowgg.php", [](const ReceivedPost&) {
    return HttpsReply{200, "response:loginSuccessFul|session:ab12;"};
  });
  const wire::Form form = {
      {"email", "a+b&c=d@example.com"},          {"password", "100% sure? #1 / ~x ; y|z"},
      {"name", "Zoë  名前 \"quoted\" 'single'"}, {"empty", ""},
      {"field with space", "line1\nline2\ttab"}, {"platform", "Android"},
  };
  WebResult r = PostAndWait(*transport_, server_.base_url() + "/rodorEZ_login_nowgg.php", form);
  EXPECT_FALSE(r.connection_error) << r.error;
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "response:loginSuccessFul|session:ab12;");
  auto got = server_.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].path, "/rodorEZ_login_nowgg.php");
  EXPECT_EQ(got[0].content_type, "application/x-www-form-urlencoded");
  EXPECT_EQ(got[0].form, form);
  EXPECT_EQ(got[0].body, wire::EncodeForm(form));
}

TEST_F(WebClientTest, AnErrorStatusWithABodyIsAReply) {
  server_.OnPost("/rodorEZ_data.php", [](const ReceivedPost&) { return HttpsReply{500, "id:7|"}; });
  struct Case {
    const char* path;
    long status;
    const char* body;
  };
  const Case cases[] = {{"/rodorEZ_data.php", 500, "id:7|"}, {"/nowhere.php", 404, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    WebResult r = PostAndWait(*transport_, server_.base_url() + c.path, {{"email", "a@b.c"}});
    EXPECT_FALSE(r.connection_error) << r.error;
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
  }
}

TEST_F(WebClientTest, RefusedConnectionAndUntrustedCertificateAreConnectionErrors) {
  LoopbackPort closed(false);
  HttpsTestServer impostor(HttpsTestServer::Certificate::kSelfSigned);
  ASSERT_TRUE(impostor.ok()) << impostor.error();
  impostor.OnPost("/rodorEZ_login_nowgg.php", [](const ReceivedPost&) {
    return HttpsReply{200, "response:loginSuccessFul|"};
  });
  struct Case {
    const char* name;
    std::string url;
    WebProblem problem;
  };
  const Case cases[] = {
      {"nothing listening", "https://127.0.0.1:" + std::to_string(closed.port()) + "/x.php",
       WebProblem::kUnreachable},
      {"certificate not under the CA", impostor.base_url() + "/rodorEZ_login_nowgg.php",
       WebProblem::kUntrusted},
      {"plain http is never used", "http://127.0.0.1:" + std::to_string(server_.port()) + "/x.php",
       WebProblem::kUnreachable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WebResult r = PostAndWait(*transport_, c.url, {{"email", "a@b.c"}});
    EXPECT_TRUE(r.connection_error);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.body, "");
    EXPECT_FALSE(r.error.empty());
    // What the player is told: a certificate that is not trusted is not retried.
    EXPECT_EQ(r.problem, c.problem);
  }
  EXPECT_TRUE(impostor.received().empty());  // nothing was sent to it
}

TEST_F(WebClientTest, ConnectionIsReusedBetweenPosts) {
  server_.OnPost("/a.php", [](const ReceivedPost&) { return HttpsReply{200, "success"}; });
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(PostAndWait(*transport_, server_.base_url() + "/a.php", {}).body, "success");
  }
  auto got = server_.received();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1].remote_port, got[0].remote_port);
  EXPECT_EQ(got[2].remote_port, got[0].remote_port);
  EXPECT_EQ(got[0].body, "");  // an empty form is an empty body
}

TEST_F(WebClientTest, PumpDoesNotWaitForASlowReplyAndCancelDropsIt) {
  auto gate = std::make_shared<testing::Gate>();
  server_.OnPost("/slow.php", [gate](const ReceivedPost&) {
    gate->Wait();
    return HttpsReply{200, "late"};
  });
  server_.OnPost("/quick.php", [](const ReceivedPost&) { return HttpsReply{200, "quick"}; });
  auto held = std::make_shared<testing::Gate>();  // for the last post: never answered in time
  server_.OnPost("/held.php", [held](const ReceivedPost&) {
    held->Wait();
    return HttpsReply{200, "late"};
  });
  int calls = 0;
  auto id = transport_->Post(WebRequest{server_.base_url() + "/slow.php", {}},
                             [&](WebResult) { ++calls; });
  ASSERT_TRUE(PumpUntil(*transport_, [&] { return gate->waiting.load() == 1; }));
  // Pumps while the server holds the reply back: each returns with the reply
  // still held (a Pump that waited for it would only return once the gate gave
  // up), and none calls back.
  for (int i = 0; i < 50; ++i) {
    transport_->Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(gate->waiting.load(), 1) << "a Pump waited for the reply";
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(transport_->in_flight(), 1u);
  transport_->Cancel(id);
  EXPECT_EQ(transport_->in_flight(), 0u);
  gate->Open();
  ASSERT_TRUE(WaitWithoutPumping([&] { return gate->waiting.load() == 0; }));
  // A later post's reply handed over: the cancelled one, answered before it,
  // has had every chance to come back.
  std::optional<WebResult> later;
  transport_->Post(WebRequest{server_.base_url() + "/quick.php", {}},
                   [&](WebResult r) { later = std::move(r); });
  ASSERT_TRUE(PumpUntil(*transport_, [&] { return later.has_value(); }));
  EXPECT_EQ(later->body, "quick");
  EXPECT_EQ(calls, 0);

  // A transport that goes with a post in flight drops it without a call.
  transport_->Post(WebRequest{server_.base_url() + "/held.php", {}}, [&](WebResult) { ++calls; });
  transport_->Pump();
  transport_.reset();
  EXPECT_EQ(calls, 0);
  held->Open();
}

TEST_F(WebClientTest, APostCancelledByAnotherPostsCallbackIsNeverCalledBack) {
  server_.OnPost("/a.php", [](const ReceivedPost&) { return HttpsReply{200, "a"}; });
  // Each callback cancels the other post, so exactly one may ever be called.
  std::vector<std::string> calls;
  uint64_t first = 0;
  uint64_t second = 0;
  first = transport_->Post(WebRequest{server_.base_url() + "/a.php", {}}, [&](WebResult r) {
    calls.push_back("first " + r.body);
    transport_->Cancel(second);
  });
  second = transport_->Post(WebRequest{server_.base_url() + "/a.php", {}}, [&](WebResult r) {
    calls.push_back("second " + r.body);
    transport_->Cancel(first);
  });
  auto deadline = Clock::now() + std::chrono::seconds(20);
  while ((calls.empty() || transport_->in_flight() > 0) && Clock::now() < deadline) {
    transport_->Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.size(), 1u);
  EXPECT_EQ(transport_->in_flight(), 0u);
}

// The transfer goes on while the main thread is between frames: the server gets
// the post and answers without a single Pump, and the next Pump hands the reply
// over.
TEST_F(WebClientTest, AReplyArrivingBetweenFramesIsHandedOverAtTheNextPump) {
  std::atomic<bool> answered{false};
  server_.OnPost("/a.php", [&](const ReceivedPost&) {
    answered = true;
    return HttpsReply{200, "between frames"};
  });
  std::optional<WebResult> got;
  transport_->Post(WebRequest{server_.base_url() + "/a.php", {}},
                   [&](WebResult r) { got = std::move(r); });
  ASSERT_TRUE(WaitWithoutPumping([&] { return answered.load(); }));
  // The reply written and read whole by the client, still without a Pump: so
  // nothing is called yet.
  const int client_port = server_.received().at(0).remote_port;
  ASSERT_TRUE(WaitWithoutPumping([&] { return server_.ClientHasReadAll(client_port); }));
  EXPECT_FALSE(got);
  EXPECT_EQ(transport_->in_flight(), 1u);
  // The transport's thread hands it over a moment after reading it; the first
  // Pump after that calls back.
  ASSERT_TRUE(PumpUntil(*transport_, [&] { return got.has_value(); }));
  EXPECT_EQ(got->body, "between frames");
  EXPECT_EQ(transport_->in_flight(), 0u);
}

TEST_F(WebClientTest, APostCancelledAfterItsReplyArrivedIsNeverCalledBack) {
  std::atomic<int> answered{0};
  server_.OnPost("/a.php", [&](const ReceivedPost&) {
    ++answered;
    return HttpsReply{200, "a"};
  });
  int calls = 0;
  const uint64_t cancelled =
      transport_->Post(WebRequest{server_.base_url() + "/a.php", {}}, [&](WebResult) { ++calls; });
  std::optional<WebResult> kept;
  transport_->Post(WebRequest{server_.base_url() + "/a.php", {}},
                   [&](WebResult r) { kept = std::move(r); });
  ASSERT_TRUE(WaitWithoutPumping([&] { return answered.load() == 2; }));
  // Both replies written and read whole by the client: they wait for the Pump.
  ASSERT_TRUE(WaitWithoutPumping([&] {
    for (const ReceivedPost& p : server_.received()) {
      if (!server_.ClientHasReadAll(p.remote_port)) return false;
    }
    return true;
  }));
  transport_->Cancel(cancelled);
  EXPECT_EQ(transport_->in_flight(), 1u);
  transport_->Pump();
  EXPECT_EQ(calls, 0);
  auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!kept && Clock::now() < deadline) {
    transport_->Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->body, "a");
  EXPECT_EQ(calls, 0);
}

// A reply that breaks off, one over the cap and one that never comes are
// connection errors (which the caller retries); a slow reply that keeps
// arriving is a reply.
TEST(WebClientFaults, BrokenStalledAndSlowReplies) {
  HttpsTestServer server;
  ASSERT_TRUE(server.ok()) << server.error();
  server.OnPost("/truncated.php", [](const ReceivedPost&) {
    HttpsReply r{200, std::string(100, 'x')};
    r.cut_after = 5;  // Content-Length 100, 5 bytes sent
    return r;
  });
  server.OnPost("/huge.php", [](const ReceivedPost&) {
    return HttpsReply{200, std::string(60u << 20, ';')};
  });
  // Silent until the cases are done: longer than any stall bound.
  auto gate = std::make_shared<testing::Gate>();
  server.OnPost("/late.php", [gate](const ReceivedPost&) {
    gate->Wait();
    return HttpsReply{200, "too late"};
  });
  server.OnPost("/slow.php", [](const ReceivedPost&) {
    HttpsReply r{200, std::string(10, 's')};
    r.piece_bytes = 1;  // 1 s in all, a twentieth of the stall bound without a byte
    r.pause = std::chrono::milliseconds(100);
    return r;
  });
  LoopbackPort silent(true);
  CurlTransportOptions options{server.ca_file().string()};
  options.stall_s = 2;
  auto transport = MakeCurlTransport(options);
  struct Case {
    const char* name;
    std::string url;
    bool connection_error;
    size_t body_bytes;
  };
  const Case cases[] = {
      {"truncated body", server.base_url() + "/truncated.php", true, 0},
      {"60 MB reply", server.base_url() + "/huge.php", true, 0},
      {"silent server", "https://127.0.0.1:" + std::to_string(silent.port()) + "/x.php", true, 0},
      {"reply later than the stall bound", server.base_url() + "/late.php", true, 0},
      {"slow reply that keeps arriving", server.base_url() + "/slow.php", false, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WebResult r = PostAndWait(*transport, c.url, {{"email", "a@b.c"}});
    EXPECT_EQ(r.connection_error, c.connection_error) << r.error;
    EXPECT_EQ(r.body.size(), c.body_bytes);
    if (c.connection_error) {
      EXPECT_FALSE(r.error.empty());
    }
  }
  gate->Open();
}

// A reply dripped a byte at a time keeps the stall rule quiet, but not past the
// overall deadline of the post; a reply that arrives whole within it is a reply.
TEST(WebClientFaults, TheDeadlineEndsADripFedReply) {
  HttpsTestServer server;
  ASSERT_TRUE(server.ok()) << server.error();
  server.OnPost("/drip.php", [](const ReceivedPost&) {
    HttpsReply r{200, std::string(100, 'd')};
    r.piece_bytes = 1;  // 10 s in all, never 1 s without a byte
    r.pause = std::chrono::milliseconds(100);
    return r;
  });
  server.OnPost("/quick.php", [](const ReceivedPost&) { return HttpsReply{200, "whole"}; });
  CurlTransportOptions options{server.ca_file().string()};
  options.stall_s = 1;
  options.deadline_s = 1.5;
  auto transport = MakeCurlTransport(options);
  WebResult dripped = PostAndWait(*transport, server.base_url() + "/drip.php", {});
  EXPECT_TRUE(dripped.connection_error);
  EXPECT_EQ(dripped.problem, WebProblem::kTimedOut);
  EXPECT_NE(dripped.error.find("no whole reply within"), std::string::npos) << dripped.error;
  WebResult quick = PostAndWait(*transport, server.base_url() + "/quick.php", {});
  EXPECT_FALSE(quick.connection_error) << quick.error;
  EXPECT_EQ(quick.body, "whole");
}

// The title screen asks for a warm connection; the sign-in post then uses the
// connection the warm-up opened.
TEST_F(WebClientTest, ThePostAfterKeepWarmReusesTheWarmConnection) {
  server_.OnPost("/rodorEZ_login_nowgg.php", [](const ReceivedPost&) {
    return HttpsReply{200, "response:x|"};
  });
  transport_->KeepWarm(server_.base_url(), true);
  ASSERT_TRUE(WaitWithoutPumping([&] { return !server_.head_ports().empty(); }));
  // The warm-up's answer read whole: its connection is free for the post.
  ASSERT_TRUE(
      WaitWithoutPumping([&] { return server_.ClientHasReadAll(server_.head_ports().front()); }));
  EXPECT_FALSE(PostAndWait(*transport_, server_.base_url() + "/rodorEZ_login_nowgg.php", {})
                   .connection_error);
  transport_->KeepWarm(server_.base_url(), false);
  ASSERT_EQ(server_.received().size(), 1u);
  EXPECT_EQ(server_.received()[0].remote_port, server_.head_ports().front());
}

// A task awaiting the post inside the engine's own loop, as the controllers do.
class Poster : public Component {
 public:
  std::string_view type_name() const override { return "Poster"; }
  Task Run(std::string url) {
    wire::Form form;
    form.emplace_back("player_id", "42");
    result = co_await engine().web().Post(std::move(url), std::move(form));
  }
  std::optional<WebResult> result;
};

TEST_F(WebClientTest, ATaskInTheEngineLoopGetsTheReply) {
  server_.OnPost("/rodorEZ_leaderboard.php", [](const ReceivedPost& p) {
    return HttpsReply{200, "1#" + (p.form.empty() ? std::string() : p.form[0].second) + ";"};
  });
  EngineServices services;
  services.time = std::make_unique<SystemTimeSource>();
  services.web = std::move(transport_);
  Engine engine(std::move(services));
  auto* poster = engine.AddComponent<Poster>(*engine.CreateElement("Main Camera"));
  poster->StartTask(poster->Run(server_.base_url() + "/rodorEZ_leaderboard.php"));
  auto deadline = Clock::now() + std::chrono::seconds(20);
  while (!poster->result && Clock::now() < deadline) {
    engine.RunIteration();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(poster->result);
  EXPECT_FALSE(poster->result->connection_error) << poster->result->error;
  EXPECT_EQ(poster->result->body, "1#42;");
}

// Each task sees its own replies in the order it asked, whatever another task's
// slower post does meanwhile.
class Sequence : public Component {
 public:
  std::string_view type_name() const override { return "Sequence"; }
  Task Run(std::string base, std::vector<std::string> paths) {
    for (const auto& p : paths) {
      wire::Form form;
      form.emplace_back("n", p);
      WebResult r = co_await engine().web().Post(base + p, std::move(form));
      bodies.push_back(r.connection_error ? "error" : r.body);
    }
  }
  std::vector<std::string> bodies;
};

TEST_F(WebClientTest, RepliesOfOneTaskComeInTheOrderItAsked) {
  for (const char* p : {"/a.php", "/b.php", "/c.php"}) {
    server_.OnPost(p, [p](const ReceivedPost&) { return HttpsReply{200, p}; });
  }
  server_.OnPost("/slow.php", [](const ReceivedPost&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return HttpsReply{200, "/slow.php"};
  });
  EngineServices services;
  services.time = std::make_unique<SystemTimeSource>();
  services.web = std::move(transport_);
  Engine engine(std::move(services));
  auto* first = engine.AddComponent<Sequence>(*engine.CreateElement("First"));
  auto* second = engine.AddComponent<Sequence>(*engine.CreateElement("Second"));
  second->StartTask(second->Run(server_.base_url(), {"/slow.php", "/c.php"}));
  first->StartTask(first->Run(server_.base_url(), {"/a.php", "/b.php", "/c.php", "/a.php"}));
  auto deadline = Clock::now() + std::chrono::seconds(20);
  while ((first->bodies.size() < 4 || second->bodies.size() < 2) && Clock::now() < deadline) {
    engine.RunIteration();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(first->bodies, (std::vector<std::string>{"/a.php", "/b.php", "/c.php", "/a.php"}));
  EXPECT_EQ(second->bodies, (std::vector<std::string>{"/slow.php", "/c.php"}));
}

}  // namespace
}  // namespace pd::platform
