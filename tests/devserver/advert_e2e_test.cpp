// Adverts end to end: the client's own engine, main scene, link and libcurl
// transport against the reference back end (advert SDKs scripted). An award is
// counted by the server exactly once whatever happens to the link: a count sent
// back replaces the local one, a web service that is down is posted to until it
// answers, and an award the server never confirmed is reported again at the next
// start with the same id.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "ads/audio_ad_handler.h"
#include "ads/award_outbox.h"
#include "ads/video_ad_handler.h"
#include "backend_fixture.h"
#include "menu/main_menu.h"
#include "net/game_link.h"
#include "session/data.h"
#include "session/library.h"
#include "support/fake_adverts.h"

namespace pd::devserver::testing {

using namespace pd::devserver::common;
using namespace pd::devserver::draw;
using namespace pd::devserver::sudoku;
using namespace pd::devserver::store;
using namespace pd::devserver::sqlite;
using namespace pd::devserver::postgresql;
using namespace pd::devserver::fanout;
using namespace pd::devserver::service;
using namespace pd::devserver::doors;
using menu::MainMenu;

using ads::AudioAdHandler;
using ads::Award;
using ads::AwardOutbox;
using ads::AwardState;
using ads::AwardStore;
using ads::VideoAdHandler;

using session::Data;
using session::Library;
using session::Player;

namespace {

using pd::testing::FakeAdverts;
using pd::testing::Harness;
using pd::testing::HarnessOptions;

// The real transport, counting the ticket posts that went out.
class CountingTransport final : public platform::WebTransport {
 public:
  CountingTransport(std::unique_ptr<platform::WebTransport> inner, int* ticket_posts)
      : inner_(std::move(inner)), ticket_posts_(ticket_posts) {}
  uint64_t Post(platform::WebRequest request, Callback done) override {
    if (request.url.ends_with("/rodorEZ_ticket.php")) ++*ticket_posts_;
    return inner_->Post(std::move(request), std::move(done));
  }
  void Cancel(uint64_t id) override { inner_->Cancel(id); }
  void Pump() override { inner_->Pump(); }
  size_t in_flight() const override { return inner_->in_flight(); }

 private:
  std::unique_ptr<platform::WebTransport> inner_;
  int* ticket_posts_;
};

// One run of the app, signed in as `player`, on the data folder `dir`.
class ClientRun {
 public:
  ClientRun(Backend& backend, const Backend::Player& player, const std::filesystem::path& dir)
      : h_(Options(backend, dir, &ticket_posts_)) {
    Data::ResetForTest();
    AudioAdHandler::ResetClassFieldsForTest();
    VideoAdHandler::prizegiven = false;
    net::SetGameLinkForTest(std::nullopt);
    AwardOutbox::SetLinkForTest(std::nullopt);
    // As the sign-in leaves it.
    platform::Element* carrier = h_.engine().CreateElement("Library");
    library_ = h_.engine().AddComponent<Library>(*carrier);
    library_->strings["email"] = player.email;
    library_->strings["id"] = std::to_string(player.id);
    library_->session = player.session;
    ads_ = pd::testing::InstallFakeAdverts(h_.engine());
    EXPECT_TRUE(h_.engine().LoadSceneNow("Main"));
  }

  // Steps the loop (virtual time) while the sockets work in real time.
  template <class Pred>
  bool RunUntil(Pred done, std::chrono::seconds limit = pd::testing::kPatience) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      h_.RunFrame(1.0 / 50);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  bool Loaded() {
    return RunUntil([&] {
      platform::Element* camera = h_.engine().Find("Main Camera");
      MainMenu* menu = camera ? camera->GetComponent<MainMenu>() : nullptr;
      return menu && menu->intitial_data_loaded;
    });
  }
  // An SDK A advert listened to the end: the award is kept, and goes out, in
  // this call.
  void ListenToAnAdvert() {
    auto* audio = h_.engine().Find("AudioMobPluginPrefab")->GetComponent<AudioAdHandler>();
    ASSERT_NE(audio, nullptr);
    audio->showAudioAdOptions();
    ads_.a->request_completed.Raise(platform::AudioAdRequest::kFinished, nullptr);
    ads_.a->playback_started.Raise(platform::AudioAd{"ad", 20});
    ads_.a->playback_completed.Raise(platform::AudioAdPlayback::kFinished);
    AwardOutbox::Find(h_.engine())->WaitForWrites();
  }
  const AwardStore& awards() { return AwardOutbox::Find(h_.engine())->store(); }
  bool Confirmed(const std::string& id) {
    const Award* a = awards().Find(id);
    return a && a->state == AwardState::kConfirmed;
  }
  Player& player() { return Data::Instance().player; }
  Library& library() { return *library_; }
  int ticket_posts() const { return ticket_posts_; }
  Harness& harness() { return h_; }

 private:
  static HarnessOptions Options(Backend& backend, const std::filesystem::path& dir,
                                int* ticket_posts) {
    HarnessOptions o;
    o.data_dir = dir;
    // In-memory preferences: a first login's 81 saves of the puzzle keys cost
    // nothing. The award outbox still keeps its file in `dir`.
    o.persistent_stores = false;
    std::string base = backend.base_url();
    std::string game = backend.address();
    const uint16_t game_port = backend.game_port();
    std::string ca = backend.ca_file().string();
    o.customise = [base, game, game_port, ca, ticket_posts](platform::EngineServices& s) {
      s.settings.web_base_url = base;
      s.settings.game_server_address = game;
      s.settings.game_server_port = game_port;
      s.settings.ca_file = ca;
      s.settings.connect_timeout_s = 2;
      s.web = std::make_unique<CountingTransport>(platform::MakeCurlTransport({ca, 5000}),
                                                  ticket_posts);
    };
    return o;
  }

  int ticket_posts_ = 0;
  Harness h_;
  Library* library_ = nullptr;
  FakeAdverts ads_;
};

class AdvertEndToEnd : public ::testing::Test {
 protected:
  void TearDown() override {
    net::SetGameLinkForTest(std::nullopt);
    AwardOutbox::SetLinkForTest(std::nullopt);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  Counters CountersOf(Backend& b, const Backend::Player& p) {
    return b.db().GetCounters(p.id).value();
  }
  std::filesystem::path dir_ = pd::testing::MakeTempDir("advert-e2e");
};

TEST_F(AdvertEndToEnd, OverTheGameServerTheUpdateCountReplacesTheLocalOne) {
  Backend backend;
  ASSERT_TRUE(backend.ok());
  auto ann = backend.NewPlayer("Ann");
  ClientRun run(backend, ann, dir_);
  ASSERT_TRUE(run.Loaded());
  ASSERT_FALSE(run.library().failed_to_connect_to_server);
  // Tickets the client has not heard of (earned elsewhere meanwhile).
  int64_t tickets = 0;
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(backend.db().AwardAdvert(ann.id, AdvertKind::kVideo, 100, tickets).ok());

  run.ListenToAnAdvert();
  EXPECT_EQ(run.player().tickets, 1) << "raised at once, before any answer";
  std::string id = run.awards().awards().back().id;
  ASSERT_TRUE(run.RunUntil([&] { return run.Confirmed(id); }));
  EXPECT_EQ(run.player().tickets, 6) << "the server's count replaced the local one";
  EXPECT_EQ(CountersOf(backend, ann).audio, 1);
}

TEST_F(AdvertEndToEnd, WithTheGameServerDownTheTicketPostRepeatsUntilTheWebServiceAnswers) {
  BackendOptions options;
  options.game_server = false;
  options.game_address = pd::testing::PrivateLoopbackAddress();  // the web service restarts
  Backend backend(options);
  ASSERT_TRUE(backend.ok());
  auto ann = backend.NewPlayer("Ann");
  ClientRun run(backend, ann, dir_);
  ASSERT_TRUE(run.Loaded());
  ASSERT_TRUE(run.library().failed_to_connect_to_server);

  backend.StopWeb();
  run.ListenToAnAdvert();
  std::string id = run.awards().awards().back().id;
  ASSERT_TRUE(run.RunUntil([&] { return run.ticket_posts() >= 5; })) << "posted again and again";
  EXPECT_FALSE(run.Confirmed(id));
  EXPECT_EQ(run.player().tickets, 1) << "the count shown was raised already";
  ASSERT_TRUE(backend.StartWeb());
  ASSERT_TRUE(run.RunUntil([&] { return run.Confirmed(id); }));
  int posts = run.ticket_posts();
  for (int i = 0; i < 50; ++i) {  // a while longer: no post follows
    run.harness().RunFrame(1.0 / 50);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(run.ticket_posts(), posts) << "nothing more once it went through";
  EXPECT_EQ(run.player().tickets, 1) << "the count holds";
  EXPECT_EQ(CountersOf(backend, ann).audio, 1);
  EXPECT_EQ(CountersOf(backend, ann).tickets, 1);
}

// The link is cut right after an award and the app quits before any answer;
// the next start reports the award again with the same id, and the server
// credits it exactly once: when it never read the first report, and when it did
// but its answer was lost.
TEST_F(AdvertEndToEnd, AnAwardCutOffFromItsAnswerIsCreditedOnceAfterARestart) {
  struct Case {
    const char* name;
    bool server_stops_before_reading;
  } cases[] = {{"the server stopped before it read the award", true},
               {"the server counted it, the answer never arrived", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BackendOptions options;
    options.game_address = pd::testing::PrivateLoopbackAddress();  // the game server restarts
    Backend backend(options);
    ASSERT_TRUE(backend.ok());
    auto ann = backend.NewPlayer("Ann");
    std::string id;
    {
      ClientRun first(backend, ann, dir_);
      ASSERT_TRUE(first.Loaded());
      if (c.server_stops_before_reading) backend.StopGame();
      first.ListenToAnAdvert();
      id = first.awards().awards().back().id;
      if (!c.server_stops_before_reading) {
        // The server reads and counts it; the client quits before it reads the answer.
        pd::testing::WaitUntil([&] { return CountersOf(backend, ann).audio != 0; });
        ASSERT_EQ(CountersOf(backend, ann).audio, 1);
      }
      EXPECT_FALSE(first.Confirmed(id));
    }  // the app quits
    if (c.server_stops_before_reading) {
      EXPECT_EQ(CountersOf(backend, ann).audio, 0) << "the first report was never read";
      ASSERT_TRUE(backend.StartGame());
    }
    ClientRun next(backend, ann, dir_);
    ASSERT_TRUE(next.Loaded());
    ASSERT_TRUE(next.RunUntil([&] { return next.Confirmed(id); })) << "reported again at the start";
    EXPECT_EQ(CountersOf(backend, ann).audio, 1);
    EXPECT_EQ(CountersOf(backend, ann).tickets, 1);
    EXPECT_EQ(next.player().tickets, 1);
    std::error_code ec;
    std::filesystem::remove_all(dir_ / "award_outbox.json", ec);
  }
}

}  // namespace
}  // namespace pd::devserver::testing
