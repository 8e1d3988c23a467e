// The cluster as scripts/cluster.sh brings it up: HAProxy in front of two
// web-service and three game-server processes on one PostgreSQL and one Redis.
// Two players sign in through HAProxy and land on different game servers, chat
// across them, and when the one process holding a player is killed, the player
// reconnects through HAProxy to another and finds every acknowledged message
// still there; the process comes back and HAProxy takes it again.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <map>
#include <random>

#include "devserver/backend_fixture.h"
#include "support/harness.h"
#include "support/program_run.h"
#include "wire/form.h"

namespace pd::devserver::testing {
namespace {

namespace fs = std::filesystem;
using pd::testing::RunProgram;
using wire::PayloadWriter;
using wire::Tags;

const fs::path kSource = PRIZEDRAW_TEST_SOURCE_DIR;
const fs::path kBinary = PRIZEDRAW_TEST_BINARY_DIR;

class Cluster {
 public:
  Cluster() : dir_(pd::testing::MakeTempDir("cluster")) {}
  ~Cluster() {
    Down();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Up on loopback addresses no other cluster holds: a few tries at
  // 127.X.Y.*, X and Y drawn for this run.
  bool Up() {
    std::mt19937 pick(static_cast<unsigned>(::getpid()) * 7919u +
                      static_cast<unsigned>(std::random_device{}()));
    for (int attempt = 0; attempt < 4 && !up_; ++attempt) {
      net_ = "127." + std::to_string(30 + pick() % 200) + "." + std::to_string(1 + pick() % 250);
      auto run = Script({"up"}, std::chrono::seconds(120));
      up_ = run.exit_code == 0;
      log_ += run.output;
      if (!up_ && run.output.find("taken already") == std::string::npos) break;
    }
    return up_;
  }
  pd::testing::ProgramRun Script(std::vector<std::string> args, std::chrono::seconds limit) {
    args.insert(args.begin(), (kSource / "scripts/cluster.sh").string());
    static int runs = 0;
    return RunProgram(
        "/bin/bash", args, dir_ / ("script-" + std::to_string(++runs) + ".log"), limit,
        {"PRIZEDRAW_CLUSTER_DIR=" + (dir_ / "cluster").string(), "PRIZEDRAW_CLUSTER_NET=" + net_,
         "PRIZEDRAW_CLUSTER_BIN=" + (kBinary / "devserver").string()});
  }
  bool Down() {
    if (!up_) return true;
    up_ = false;
    return Script({"down"}, std::chrono::seconds(60)).exit_code == 0;
  }
  std::string front() const { return net_ + ".1"; }
  fs::path ca() const { return dir_ / "cluster/tls/ca.pem"; }
  const std::string& log() const { return log_; }

  // HAProxy's count of open connections on each game server, and whether it
  // takes each as up.
  struct Server {
    int connections = 0;
    bool up = false;
  };
  std::map<std::string, Server> GameServers() const {
    std::map<std::string, Server> out;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un at{};
    at.sun_family = AF_UNIX;
    const std::string path = (dir_ / "cluster/haproxy1.sock").string();
    std::snprintf(at.sun_path, sizeof at.sun_path, "%s", path.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
      ::close(fd);
      return out;
    }
    const std::string ask = "show stat\n";
    (void)!::write(fd, ask.data(), ask.size());
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
      text.append(buf, static_cast<size_t>(n));
    ::close(fd);
    for (const auto& line : pd::session::Split(text, '\n')) {
      std::vector<std::string> f;
      for (const auto& x : pd::session::Split(line, ',')) f.emplace_back(x);
      if (f.size() > 17 && f[0] == "game_servers" && f[1] != "BACKEND") {
        out[f[1]] = Server{std::atoi(f[4].c_str()), f[17].rfind("UP", 0) == 0};
      }
    }
    return out;
  }
  // The game server that holds one connection more than it did in `before`.
  std::string WaitForOneMore(const std::map<std::string, Server>& before) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      for (const auto& [name, s] : GameServers()) {
        auto was = before.find(name);
        if (s.connections > (was == before.end() ? 0 : was->second.connections)) return name;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "";
  }

 private:
  fs::path dir_;
  std::string net_;
  bool up_ = false;
  std::string log_;
};

struct Player {
  std::string email, password, device, id, session;
  std::unique_ptr<GameClient> link;
};

std::string Post(platform::WebTransport& web, const std::string& url, const wire::Form& form) {
  std::optional<platform::WebResult> out;
  web.Post(platform::WebRequest{url, form}, [&](platform::WebResult r) { out = std::move(r); });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!out && std::chrono::steady_clock::now() < deadline) {
    web.Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return out && !out->connection_error && out->status == 200 ? out->body : std::string();
}

// Connects through HAProxy and binds; a few tries while HAProxy still sends new
// connections to a process that has just gone.
bool Bind(const std::string& front, Player& p) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    p.link = std::make_unique<GameClient>();
    if (p.link->Connect(front, 7781) && p.link->SetName(p.email, p.session, "1.0.0", p.device) &&
        p.link->WaitFor(Tags::PLAYER_DATA)) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  return false;
}

bool Chat(Player& p, const std::string& text) {
  PayloadWriter w;
  w.WriteString(text);
  return p.link->Send(Tags::SEND_CHAT, w);
}

// The next chat message's text that `p` receives, or "" after a while.
std::string NextChat(Player& p) {
  auto m = p.link->WaitFor(Tags::SEND_CHAT, std::chrono::seconds(10));
  if (!m) return "";
  wire::PayloadReader r(m->payload);
  auto fields = session::SplitListRecord(r.ReadString().value_or(""));
  return fields.size() == 4 ? wire::UrlDecode(fields[2]) : "";
}

TEST(Cluster, PlayersOnDifferentGameServersChatAndOneOutlivesTheLossOfItsProcess) {
  Cluster cluster;
  ASSERT_TRUE(cluster.Up()) << cluster.log();
  auto web = platform::MakeCurlTransport(platform::CurlTransportOptions{cluster.ca().string()});
  ASSERT_TRUE(web);
  const std::string base = "https://" + cluster.front() + ":8443";
  Player ann{"demo@prizedraw.test", "prizedraw-demo", "cluster-device-ann", "", "", nullptr};
  Player bob{"mod@prizedraw.test", "prizedraw-mod", "cluster-device-bob", "", "", nullptr};
  for (Player* p : {&ann, &bob}) {
    const std::string reply = Post(*web, base + "/rodorEZ_login_nowgg.php",
                                   {{"email", p->email},
                                    {"password", p->password},
                                    {"version", "1.0.0"},
                                    {"platform", "Android"}});
    p->session = session::GetDataValue(reply, "session:").value_or("");
    p->id = session::GetDataValue(reply, "id:").value_or("");
    ASSERT_FALSE(p->session.empty()) << p->email << ": " << reply;
  }

  // HAProxy puts each on the game server with the fewest connections.
  auto before = cluster.GameServers();
  ASSERT_EQ(before.size(), 3u);
  ASSERT_TRUE(Bind(cluster.front(), ann));
  const std::string ann_server = cluster.WaitForOneMore(before);
  ASSERT_FALSE(ann_server.empty());
  auto with_ann = cluster.GameServers();
  ASSERT_TRUE(Bind(cluster.front(), bob));
  const std::string bob_server = cluster.WaitForOneMore(with_ann);
  ASSERT_FALSE(bob_server.empty());
  EXPECT_NE(ann_server, bob_server);

  // Across the two processes, through Redis; each message reaches both once.
  ASSERT_TRUE(Chat(ann, "ann before"));
  EXPECT_EQ(NextChat(ann), "ann before");  // acknowledged: it came back
  EXPECT_EQ(NextChat(bob), "ann before");
  ASSERT_TRUE(Chat(bob, "bob before"));
  EXPECT_EQ(NextChat(bob), "bob before");
  EXPECT_EQ(NextChat(ann), "bob before");

  // Ann's process dies; Bob goes on meanwhile.
  ASSERT_EQ(cluster.Script({"kill", ann_server}, std::chrono::seconds(20)).exit_code, 0);
  ASSERT_TRUE(Chat(bob, "bob meanwhile"));
  EXPECT_EQ(NextChat(bob), "bob meanwhile");

  // Ann connects again through HAProxy and lands on a process that lives.
  auto survivors = cluster.GameServers();
  ASSERT_TRUE(Bind(cluster.front(), ann)) << "no game server took Ann again";
  const std::string ann_again = cluster.WaitForOneMore(survivors);
  EXPECT_NE(ann_again, ann_server);
  EXPECT_FALSE(ann_again.empty());
  ASSERT_TRUE(Chat(ann, "ann after"));
  EXPECT_EQ(NextChat(ann), "ann after");
  EXPECT_EQ(NextChat(bob), "ann after");

  // Nothing acknowledged is lost: the feed (newest first) holds every message
  // once, in order.
  const std::string feed = Post(*web, base + "/rodorEZ_chat.php",
                                {{"player_id", ann.id}, {"message", ""}, {"session", ann.session}});
  std::vector<std::string> texts;
  for (const auto& record : session::SplitRecords(feed)) {
    if (auto m = session::GetDataValue(record, "m:")) texts.push_back(wire::UrlDecode(*m));
  }
  std::vector<std::string> ours;
  for (const auto& t : texts) {
    if (t == "ann before" || t == "bob before" || t == "bob meanwhile" || t == "ann after")
      ours.push_back(t);
  }
  EXPECT_EQ(ours,
            (std::vector<std::string>{"ann after", "bob meanwhile", "bob before", "ann before"}))
      << feed;

  // The process comes back, and HAProxy takes it as up again.
  ASSERT_EQ(cluster.Script({"start", ann_server}, std::chrono::seconds(60)).exit_code, 0);
  bool up_again = false;
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       !up_again && std::chrono::steady_clock::now() < deadline;) {
    auto servers = cluster.GameServers();
    up_again = servers.count(ann_server) && servers[ann_server].up;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(up_again) << ann_server << " is not back in HAProxy";
  EXPECT_TRUE(cluster.Down());
}

}  // namespace
}  // namespace pd::devserver::testing
