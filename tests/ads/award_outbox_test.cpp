// The award outbox: an award is kept before it is reported, goes over the
// channel in use, leaves only on a confirmation, and is reported again with the
// same id after a reconnect and at the next start.
#include <gtest/gtest.h>

#include <fstream>

#include "ads/ads_fixture.h"
#include "ads/award_reporting.h"
#include "session/data.h"
#include "wire/reward_receipt.h"

namespace pd::testing {

using ads::Award;
using ads::AwardKind;
using ads::AwardState;
using ads::GrantAdvertAward;

namespace {

constexpr const char* kTicketPath = "/rodorEZ_ticket.php";

class AwardOutboxTest : public AdsTest {
 protected:
  explicit AwardOutboxTest(HarnessOptions options = {}) : AdsTest(std::move(options)) {}
  void SetUp() override { LoadMainAndData(); }
  std::string Award(AwardKind kind = AwardKind::kAudio, std::string source = "audiomob") {
    GrantAdvertAward(h_.engine(), kind, source);
    AwardsKept();
    return outbox().store().awards().back().id;
  }
  AwardState StateOf(const std::string& id) { return outbox().store().Find(id)->state; }
  std::filesystem::path OutboxFile() { return h_.data_dir() / "award_outbox.json"; }
};

TEST_F(AwardOutboxTest, OverTheGameServerTheAwardIsKeptFirstAndLeavesOnItsUpdate) {
  std::string file_at_send;
  award_link_->on_send = [&] { file_at_send = ReadFileText(OutboxFile()); };
  std::string first = Award();
  std::string second = Award(AwardKind::kVideo, "video");
  ASSERT_EQ(award_link_->sent.size(), 2u);
  EXPECT_EQ(award_link_->sent[0].award, first);
  EXPECT_EQ(award_link_->sent[1].source, "video");
  EXPECT_EQ(award_link_->sent[1].kind, AwardKind::kVideo);
  EXPECT_NE(file_at_send.find(second), std::string::npos) << "written before it was reported";
  EXPECT_TRUE(h_.web().PostedTo(kTicketPath).empty());

  // Replies come in order on the one connection: an UPDATE without a name
  // settles the oldest; one that names an award settles that one.
  award_link_->Update();
  h_.engine().RunFixedStep();
  EXPECT_EQ(StateOf(first), AwardState::kConfirmed);
  EXPECT_EQ(StateOf(second), AwardState::kPending);
  award_link_->answers.push_back({second, award_link_->generation});
  h_.engine().RunFixedStep();
  EXPECT_EQ(StateOf(second), AwardState::kConfirmed);
  h_.RunFor(1);
  EXPECT_EQ(award_link_->sent.size(), 2u) << "nothing confirmed is sent again";
}

TEST_F(AwardOutboxTest, AfterAReconnectWhatWaitsGoesAgainWithTheSameId) {
  std::string first = Award();
  std::string second = Award();
  award_link_->ready = false;  // the link dropped
  award_link_->generation = 2;
  h_.RunFor(0.5);
  EXPECT_EQ(award_link_->sent.size(), 2u) << "nothing goes while no connection knows the player";
  award_link_->ready = true;  // a new connection, the player known on it
  h_.engine().RunFixedStep();
  ASSERT_EQ(award_link_->sent.size(), 4u);
  EXPECT_EQ(award_link_->sent[2].award, first);
  EXPECT_EQ(award_link_->sent[3].award, second);
  EXPECT_EQ(award_link_->sent[2].generation, 2u);
  // An answer that the old connection carried, taken late, still says the
  // server counted the oldest award sent on it.
  award_link_->answers.push_back({"", 1});
  h_.engine().RunFixedStep();
  EXPECT_EQ(StateOf(first), AwardState::kConfirmed);
  // On the new connection the server answers the repeat of the first award
  // before it reads the second: that answer must not settle the second.
  award_link_->Update();
  h_.engine().RunFixedStep();
  EXPECT_EQ(StateOf(second), AwardState::kPending);
  award_link_->Update();
  h_.engine().RunFixedStep();
  EXPECT_EQ(StateOf(second), AwardState::kConfirmed);
}

TEST_F(AwardOutboxTest, AfterAFailedConnectionTheTicketPostCarriesSessionAndAward) {
  library_->failed_to_connect_to_server = true;
  player().audio = 3;
  player().video = 1;
  std::string id = Award();
  auto posts = h_.web().PostedTo(kTicketPath);
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].form, (wire::Form{{"player_id", "42"},
                                       {"audio", "4"},
                                       {"video", "1"},
                                       {"type", "audio"},
                                       {"session", "s3ss10n"},
                                       {"award", id}}));
  EXPECT_TRUE(award_link_->sent.empty());
  h_.web().QueueFor(kTicketPath, FakeReply::Body("success"));
  h_.RunFrames(3);
  EXPECT_EQ(StateOf(id), AwardState::kConfirmed);
}

TEST_F(AwardOutboxTest, AConnectionErrorRepostsAtOnceWithTheCountersOfItsMoment) {
  library_->failed_to_connect_to_server = true;
  std::string id = Award(AwardKind::kVideo, "video");
  for (int i = 0; i < 5; ++i) h_.web().QueueFor(kTicketPath, FakeReply::ConnectionError());
  h_.RunFrames(4);
  player().video = 7;  // a later count goes into the later forms
  h_.RunFrames(20);
  h_.web().QueueFor(kTicketPath, FakeReply::Body("success"));
  h_.RunFrames(4);
  auto posts = h_.web().PostedTo(kTicketPath);
  ASSERT_EQ(posts.size(), 6u) << "five errors, then the post that went through";
  for (const auto& post : posts) EXPECT_EQ(post.Field("award"), id);
  EXPECT_EQ(posts.front().Field("video"), "1");
  EXPECT_EQ(posts.back().Field("video"), "7");
  EXPECT_EQ(StateOf(id), AwardState::kConfirmed);
  h_.RunFrames(10);
  EXPECT_EQ(h_.web().PostedTo(kTicketPath).size(), 6u);
}

TEST_F(AwardOutboxTest, WhatTheTicketEndpointAnswersDecidesTheState) {
  struct Case {
    const char* reply;
    AwardState state;
  } cases[] = {{"success", AwardState::kConfirmed},
               {"limit reached", AwardState::kRefused},
               {"receipt refused", AwardState::kRefused},
               {"sessionerror", AwardState::kPending},
               {"", AwardState::kPending}};
  library_->failed_to_connect_to_server = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("reply '") + c.reply + "'");
    h_.web().ClearPosted();
    std::string id = Award();
    h_.web().QueueFor(kTicketPath, FakeReply::Body(c.reply));
    h_.RunFrames(20);
    EXPECT_EQ(StateOf(id), c.state);
    EXPECT_EQ(h_.web().PostedTo(kTicketPath).size(), 1u) << "no repeat under the same sign-in";
  }
  // A new sign-in (a new session) reports what still waits.
  h_.web().ClearPosted();
  library_->session = "n3w";
  h_.web().SetFallback(FakeReply::Body("success"));
  h_.RunFrames(5);
  EXPECT_EQ(h_.web().PostedTo(kTicketPath).size(), 2u) << "the two pending ones";
}

// A receipt the advert SDK handed over with the reward: the award goes by the id
// the network signed, is kept with its receipt (in the file too), and both
// reports carry it after the award id. One that names another player or kind
// is dropped and the award goes without it under an id of its own.
TEST_F(AwardOutboxTest, AnAwardWithAReceiptGoesByItsIdAndCarriesItOnBothChannels) {
  const std::string signature(128, 'a');
  auto receipt_for = [&](const std::string& award, const std::string& player,
                         const std::string& kind) {
    return wire::RewardReceiptPayload(award, player, kind, 1797933600) + "|" + signature;
  };
  const std::string audio = receipt_for("5ecd0a1b", "42", "audio");
  GrantAdvertAward(h_.engine(), AwardKind::kAudio, "audiomob", audio);
  AwardsKept();
  const ads::Award& kept = outbox().store().awards().back();
  EXPECT_EQ(kept.id, "5ecd0a1b");
  EXPECT_EQ(kept.receipt, audio);
  ASSERT_EQ(award_link_->sent.size(), 1u);
  EXPECT_EQ(award_link_->sent[0].award, "5ecd0a1b");
  EXPECT_EQ(award_link_->sent[0].receipt, audio);
  EXPECT_NE(ReadFileText(OutboxFile()).find(signature), std::string::npos);
  // Over the web: the ticket post names it as the last field.
  library_->failed_to_connect_to_server = true;
  const std::string video = receipt_for("71de", "42", "video");
  GrantAdvertAward(h_.engine(), AwardKind::kVideo, "video", video);
  AwardsKept();
  auto posts = h_.web().PostedTo(kTicketPath);
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].Field("award"), "71de");
  EXPECT_EQ(posts[0].form.back(), (std::pair<std::string, std::string>("receipt", video)));
  // Receipts that are not this award's are left out.
  for (const std::string& wrong :
       {receipt_for("0ther", "43", "audio"), receipt_for("0ther", "42", "video"),
        std::string("not a receipt")}) {
    SCOPED_TRACE(wrong);
    GrantAdvertAward(h_.engine(), AwardKind::kAudio, "audiomob", wrong);
    AwardsKept();
    const ads::Award& last = outbox().store().awards().back();
    EXPECT_NE(last.id, "0ther");
    EXPECT_TRUE(last.receipt.empty());
  }
  // The same receipt handed over twice is one reward: the second award goes
  // without it (and a back end that wants receipts refuses it).
  GrantAdvertAward(h_.engine(), AwardKind::kAudio, "audiomob", audio);
  AwardsKept();
  EXPECT_NE(outbox().store().awards().back().id, "5ecd0a1b");
  EXPECT_TRUE(outbox().store().awards().back().receipt.empty());
}

TEST_F(AwardOutboxTest, AnotherPlayersAwardWaitsForThem) {
  std::string mine = Award();
  library_->strings["id"] = "77";  // someone else signed in on this device
  award_link_->generation = 2;
  h_.RunFor(0.5);
  EXPECT_EQ(award_link_->sent.size(), 1u);
  library_->strings["id"] = "42";
  h_.engine().RunFixedStep();
  ASSERT_EQ(award_link_->sent.size(), 2u);
  EXPECT_EQ(award_link_->sent[1].award, mine);
}

// The next start: a new engine on the same data folder finds the award that was
// never confirmed and reports it again, over whichever channel is up.
struct ClientRun : AdsTest {
  // The data folder `dir`, its files sealed as the app's host seals them.
  static HarnessOptions Folder(const std::filesystem::path& dir) {
    HarnessOptions o;
    o.data_dir = dir;
    o.customise = [](platform::EngineServices& s) {
      auto seal = s.secure->MakeFileSeal();
      EXPECT_TRUE(seal.ok());
      if (seal.ok()) s.file_seal = std::move(seal).value();
    };
    return o;
  }
  explicit ClientRun(const std::filesystem::path& dir) : AdsTest(Folder(dir)) {}
  void TestBody() override {}
  using AdsTest::award_link_;
  using AdsTest::AwardsKept;
  using AdsTest::LoadMainAndData;
  using AdsTest::outbox;
  using MenuTest::h_;
  using MenuTest::link_;
  using MenuTest::LoadMain;
  using MenuTest::player;
};

TEST(AwardOutboxNextStart, AnUnconfirmedAwardIsReportedAgainAtTheNextStart) {
  std::filesystem::path dir = MakeTempDir("award-next-start");
  for (bool web : {false, true}) {
    SCOPED_TRACE(web ? "web after a failed connection" : "game server");
    std::string id;
    {
      ClientRun run(dir);
      run.LoadMainAndData();
      GrantAdvertAward(run.h_.engine(), AwardKind::kAudio, "odeeo");
      run.AwardsKept();
      id = run.award_link_->sent.at(0).award;
      // The app ends before any answer.
    }
    ClientRun next(dir);
    if (web) {
      next.link_->connect_result = false;  // the game server is down: the web fallback
      next.h_.web().QueueFor(
          "/rodorEZ_data.php",
          FakeReply::Body("id:42|displayname:Ann|ref_code:1|audio:0|video:0|tickets:0|"
                          "first_login:1|easy:0|medium:0|hard:0|referrals:0|referral_t:0|"
                          "prize_money:50|device_problem:0;"));
      next.h_.web().SetFallback(FakeReply::Body("success"));
      next.LoadMain();
      next.h_.RunFrames(10);
      auto posts = next.h_.web().PostedTo(kTicketPath);
      ASSERT_EQ(posts.size(), 1u);
      EXPECT_EQ(posts[0].Field("award"), id);
      EXPECT_EQ(next.outbox().store().Find(id)->state, AwardState::kConfirmed);
    } else {
      next.LoadMainAndData();
      next.h_.engine().RunFixedStep();
      ASSERT_EQ(next.award_link_->sent.size(), 1u);
      EXPECT_EQ(next.award_link_->sent[0].award, id);
      EXPECT_EQ(next.award_link_->sent[0].source, "odeeo");
      next.award_link_->Update();
      next.h_.engine().RunFixedStep();
      EXPECT_EQ(next.outbox().store().Find(id)->state, AwardState::kConfirmed);
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

// A pending award whose id is edited by hand between two runs earns nothing:
// the next start finds the outbox's seal broken and sets the file aside.
TEST(AwardOutboxNextStart, AnEditedAwardIdEarnsNothing) {
  std::filesystem::path dir = MakeTempDir("award-edited");
  std::string id;
  {
    ClientRun run(dir);
    run.LoadMainAndData();
    GrantAdvertAward(run.h_.engine(), AwardKind::kAudio, "audiomob");
    run.AwardsKept();
    id = run.award_link_->sent.at(0).award;
  }  // the app ends before any answer
  const std::filesystem::path file = dir / "award_outbox.json";
  std::string text = ReadFileText(file);
  ASSERT_NE(text.find(id), std::string::npos);
  text.replace(text.find(id), 1, id[0] == 'f' ? "e" : "f");
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;

  ClientRun next(dir);
  next.LoadMainAndData();
  next.h_.RunFor(1);
  EXPECT_TRUE(next.award_link_->sent.empty()) << "neither the edited award nor the original";
  EXPECT_TRUE(next.outbox().store().awards().empty());
  EXPECT_TRUE(std::filesystem::exists(dir / "award_outbox.json.damaged"));
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
}  // namespace pd::testing
