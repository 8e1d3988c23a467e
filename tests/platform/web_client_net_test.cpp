// The web client through the real libcurl transport against a loopback HTTPS
// server with a CA made for the test: form encoding, replies of any status, and
// the failures that count as connection errors.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>

#include "platform/engine.h"
#include "platform/web_client.h"
#include "support/https_server.h"

namespace pd {
namespace {

using testing::HttpsReply;
using testing::HttpsTestServer;
using testing::ReceivedPost;
using Clock = std::chrono::steady_clock;

// Posts and pumps until the outcome arrives (or 20 s pass, a test failure).
WebResult PostAndWait(WebTransport& t, const std::string& url, const Form& form) {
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

// A loopback port where nothing listens: bound, never listening, so a connect is
// refused for as long as the socket is held.
class ClosedPort {
 public:
  ClosedPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~ClosedPort() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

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
  const Form form = {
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
  EXPECT_EQ(got[0].body, EncodeForm(form));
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
  ClosedPort closed;
  HttpsTestServer impostor(HttpsTestServer::Certificate::kSelfSigned);
  ASSERT_TRUE(impostor.ok()) << impostor.error();
  impostor.OnPost("/rodorEZ_login_nowgg.php", [](const ReceivedPost&) {
    return HttpsReply{200, "response:loginSuccessFul|"};
  });
  struct Case {
    const char* name;
    std::string url;
  };
  const Case cases[] = {
      {"nothing listening", "https://127.0.0.1:" + std::to_string(closed.port()) + "/x.php"},
      {"certificate not under the CA", impostor.base_url() + "/rodorEZ_login_nowgg.php"},
      {"plain http is never used", "http://127.0.0.1:" + std::to_string(server_.port()) + "/x.php"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WebResult r = PostAndWait(*transport_, c.url, {{"email", "a@b.c"}});
    EXPECT_TRUE(r.connection_error);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.body, "");
    EXPECT_FALSE(r.error.empty());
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
  server_.OnPost("/slow.php", [](const ReceivedPost&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    return HttpsReply{200, "late"};
  });
  int calls = 0;
  auto id = transport_->Post(WebRequest{server_.base_url() + "/slow.php", {}},
                             [&](WebResult) { ++calls; });
  auto until = Clock::now() + std::chrono::milliseconds(600);
  auto longest = Clock::duration::zero();
  while (Clock::now() < until) {
    auto t0 = Clock::now();
    transport_->Pump();
    longest = std::max(longest, Clock::now() - t0);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_LT(longest, std::chrono::milliseconds(400));  // the reply takes 1.5 s
  EXPECT_EQ(transport_->in_flight(), 1u);
  transport_->Cancel(id);
  EXPECT_EQ(transport_->in_flight(), 0u);
  auto end = Clock::now() + std::chrono::milliseconds(1500);
  while (Clock::now() < end) {
    transport_->Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(calls, 0);

  // A transport that goes with a post in flight drops it without a call.
  transport_->Post(WebRequest{server_.base_url() + "/slow.php", {}}, [&](WebResult) { ++calls; });
  transport_->Pump();
  transport_.reset();
  EXPECT_EQ(calls, 0);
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

// A task awaiting the post inside the engine's own loop, as the controllers do.
class Poster : public Component {
 public:
  std::string_view type_name() const override { return "Poster"; }
  Task Run(std::string url) {
    Form form;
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

}  // namespace
}  // namespace pd
