// The draw's fingerprint on the client: fetched when the tickets panel opens,
// shown as its first 12 digits, remembered per period (the first one kept), and a
// results record verified only when its seed hashes to the remembered commitment.
#include <gtest/gtest.h>

#include "draw/draw_fingerprint.h"
#include "lists/prize_results.h"
#include "menu/menu_fixture.h"
#include "platform/md5.h"
#include "platform/preferences.h"
#include "session/web_reply.h"
#include "support/harness.h"

namespace pd::testing {

using draw::DrawFingerprint;
using draw::FingerprintText;
using draw::kCommitmentsKept;
using draw::kCommitmentsKey;
using draw::kDrawCommitmentPath;
using draw::kFingerprintElement;
using draw::RememberedCommitments;

using lists::kVerifiedText;

using session::SplitListRecord;

namespace {

// A controller that owns the fingerprint, as the main menu does.
class Host : public platform::Component {
 public:
  std::string_view type_name() const override { return "DrawHost"; }
  DrawFingerprint fingerprint{*this};
};

constexpr int64_t kPeriod = 1797940800;
const std::string kSeed(64, '7');  // hex of 32 bytes 0x77

std::string CommitmentOf(const std::string& seed_hex) {
  std::string bytes;
  for (size_t i = 0; i < seed_hex.size(); i += 2)
    bytes += static_cast<char>(std::stoi(seed_hex.substr(i, 2), nullptr, 16));
  return platform::Sha256Hex(bytes).value();
}

class DrawFingerprintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Element* root = h_.engine().CreateElement("Main Camera");
    host_ = h_.engine().AddComponent<Host>(*root);
    platform::Element* text = h_.engine().CreateElement(std::string(kFingerprintElement));
    text->text.emplace();
    h_.RunFrame();
  }
  // Opens the panel with `reply` scripted and lets the fetch finish.
  void Open(FakeReply reply) {
    h_.web().QueueFor(std::string(kDrawCommitmentPath), std::move(reply));
    host_->fingerprint.PanelOpened();
    h_.RunFrames(3);
  }
  std::string Shown() { return h_.TextOf(std::string(kFingerprintElement)); }
  std::string Reply(const std::string& commitment, int64_t period = kPeriod) {
    return "period:" + std::to_string(period) + "|commitment:" + commitment;
  }
  bool Verified(const std::string& seed, const std::string& commitment, int64_t period = kPeriod) {
    auto fields = SplitListRecord(
        "22/12/2026#\xC2\xA3"
        "100#3#Ann#0#" +
        seed + "#" + commitment + "#" + std::to_string(period));
    return host_->fingerprint.Verified(fields);
  }

  Harness h_;
  Host* host_ = nullptr;
};

TEST_F(DrawFingerprintTest, OpeningTheTicketsPanelShowsAndRemembersTheFingerprint) {
  const std::string c = CommitmentOf(kSeed);
  Open(FakeReply::Body(Reply(c)));
  auto posted = h_.web().PostedTo(std::string(kDrawCommitmentPath));
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_TRUE(posted[0].form.empty());
  EXPECT_EQ(Shown(), "This draw's fingerprint: " + c.substr(0, 12));
  EXPECT_EQ(RememberedCommitments(h_.engine().prefs()).For(kPeriod), c);
  // Kept across a restart of the app.
  ASSERT_TRUE(h_.engine().prefs().Flush());
  platform::Preferences reread(h_.engine().prefs().file());
  EXPECT_EQ(RememberedCommitments(reread).For(kPeriod), c);
}

TEST_F(DrawFingerprintTest, ARepliedSecondCommitmentForAPeriodDoesNotReplaceTheFirst) {
  const std::string first = CommitmentOf(kSeed);
  const std::string other = CommitmentOf(std::string(64, '1'));
  Open(FakeReply::Body(Reply(first)));
  Open(FakeReply::Body(Reply(other)));
  EXPECT_EQ(RememberedCommitments(h_.engine().prefs()).For(kPeriod), first);
  EXPECT_EQ(Shown(), FingerprintText(first));
  // The draw the server then "proves" with the other seed is not verified.
  EXPECT_TRUE(Verified(kSeed, first));
  EXPECT_FALSE(Verified(std::string(64, '1'), other));
}

TEST_F(DrawFingerprintTest, UnreadableRepliesShowNothingAndRememberNothing) {
  const std::string c = CommitmentOf(kSeed);
  const std::pair<const char*, FakeReply> cases[] = {
      {"a server without the endpoint", FakeReply::Body("bad request", 404)},
      {"a short commitment", FakeReply::Body(Reply(c.substr(0, 40)))},
      {"upper-case digits", FakeReply::Body(Reply(std::string(64, 'A')))},
      {"no period", FakeReply::Body("commitment:" + c)},
      {"a period that is no number", FakeReply::Body("period:noon|commitment:" + c)},
      {"an error status with a good body", FakeReply::Body(Reply(c), 500)},
      {"no reply at all", FakeReply::ConnectionError()},
  };
  for (const auto& [name, reply] : cases) {
    SCOPED_TRACE(name);
    Open(reply);
    EXPECT_EQ(Shown(), "");
    EXPECT_FALSE(RememberedCommitments(h_.engine().prefs()).For(kPeriod));
  }
  // Not retried on its own: the next opening asks again.
  EXPECT_EQ(h_.web().PostedTo(std::string(kDrawCommitmentPath)).size(), std::size(cases));
}

TEST_F(DrawFingerprintTest, ADrawIsVerifiedOnlyByTheSeedOfTheCommitmentRememberedForItsPeriod) {
  const std::string c = CommitmentOf(kSeed);
  EXPECT_FALSE(Verified(kSeed, c));  // nothing remembered before the draw
  Open(FakeReply::Body(Reply(c)));
  struct Case {
    const char* name;
    std::string seed, commitment;
    int64_t period;
    bool verified;
  };
  const Case cases[] = {
      {"the seed of the remembered commitment", kSeed, c, kPeriod, true},
      {"the record's commitment is not what counts", kSeed, std::string(64, '0'), kPeriod, true},
      {"another seed", std::string(64, '8'), c, kPeriod, false},
      {"another period", kSeed, c, kPeriod + 86400, false},
      {"a seed that is no hex", std::string(64, 'x'), c, kPeriod, false},
      {"no seed (an older draw)", "", "", kPeriod, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(Verified(k.seed, k.commitment, k.period), k.verified);
  }
  EXPECT_FALSE(
      host_->fingerprint.Verified(SplitListRecord("22/12/2026#x#3#Ann#0")));  // five fields only
}

TEST_F(DrawFingerprintTest, RememberedPeriodsAreBoundedNewestKept) {
  RememberedCommitments remembered(h_.engine().prefs());
  const std::string c = CommitmentOf(kSeed);
  for (size_t i = 0; i < kCommitmentsKept + 5; ++i)
    remembered.Remember(kPeriod + 86400 * static_cast<int64_t>(i), c);
  EXPECT_FALSE(remembered.For(kPeriod + 86400 * 4));
  EXPECT_TRUE(remembered.For(kPeriod + 86400 * 5));
  EXPECT_TRUE(remembered.For(kPeriod + 86400 * static_cast<int64_t>(kCommitmentsKept + 4)));
  // A damaged stored entry is dropped, the others kept.
  h_.engine().prefs().SetString(std::string(kCommitmentsKey),
                                "junk," + std::to_string(kPeriod) + "=" + c + ",5=zz");
  EXPECT_EQ(remembered.For(kPeriod), c);
  EXPECT_FALSE(remembered.For(5));
}

// On the real main scene: the results panel marks the rows whose seed matches the
// fingerprint remembered before their draw, and only those.
class ResultsMarkTest : public MenuTest {
 protected:
  ResultsMarkTest() {
    link_->connected = true;
    LoadMain();
  }
  // Each shown row's fourth text (the mark).
  std::vector<std::string> Marks() {
    std::vector<std::string> marks;
    for (auto& child : h_.Get("Content_PrizeHistory").children()) {
      if (child->destroyed() || !child->image) continue;  // spacers have no image
      platform::Element* mark = child->FindDescendant("PrizeHistory_verified");
      marks.push_back(mark && mark->text ? mark->text->text : "<no verified mark>");
    }
    return marks;
  }
};

TEST_F(ResultsMarkTest, TheTicketsTabShowsTheFingerprintAndRemembersIt) {
  const std::string c = CommitmentOf(kSeed);
  h_.web().QueueFor(std::string(kDrawCommitmentPath),
                    FakeReply::Body("period:" + std::to_string(kPeriod) + "|commitment:" + c));
  menu_->showTickets();
  ASSERT_TRUE(
      h_.RunUntil([&] { return !h_.TextOf(std::string(kFingerprintElement)).empty(); }, 20));
  EXPECT_EQ(h_.TextOf(std::string(kFingerprintElement)),
            "This draw's fingerprint: " + c.substr(0, 12));
  EXPECT_TRUE(CanvasEnabled("Canvas_Tickets"));
  EXPECT_EQ(RememberedCommitments(h_.engine().prefs()).For(kPeriod), c);
  // Opening the tab again asks again (one request at a time).
  menu_->showNews();
  menu_->showTickets();
  menu_->showTickets();
  h_.RunFrames(2);
  EXPECT_EQ(h_.web().PostedTo(std::string(kDrawCommitmentPath)).size(), 2u);
}

TEST_F(ResultsMarkTest, OnlyADrawWhoseSeedMatchesTheRememberedFingerprintIsMarked) {
  const std::string c = CommitmentOf(kSeed);
  RememberedCommitments(h_.engine().prefs()).Remember(kPeriod, c);
  RememberedCommitments(h_.engine().prefs())
      .Remember(kPeriod - 86400, CommitmentOf(std::string(64, '2')));
  const std::string p = std::to_string(kPeriod), q = std::to_string(kPeriod - 86400);
  library_->leaderBoard = {
      "22/12/2026#\xC2\xA3"
      "100#3#Ann#0#" +
          kSeed + "#" + c + "#" + p,  // verified
      "21/12/2026#\xC2\xA3"
      "100#3#Bob#0#" +
          std::string(64, '3') + "#" + c + "#" + q,  // another seed
      "20/12/2026#\xC2\xA3"
      "100#3#Cat#0",  // five fields only
      "19/12/2026#\xC2\xA3"
      "100#0##1#" +
          kSeed + "#" + c + "#" + p,  // hidden
  };
  menu_->showResults();
  h_.RunFrames(2);
  EXPECT_EQ(Marks(), (std::vector<std::string>{std::string(kVerifiedText), "", ""}));
}

}  // namespace
}  // namespace pd::testing
