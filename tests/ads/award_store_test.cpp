// The award file: kept across runs, written before anything is reported, bounded,
// and set aside (never a crash) when it is damaged.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ads/award_store.h"
#include "platform/secure_store.h"
#include "support/harness.h"
#include "support/log_capture.h"

namespace pd::testing {

using ads::Award;
using ads::AwardKind;
using ads::AwardState;
using ads::AwardStore;

namespace {

// Gives each test a temporary folder, the outbox path inside it and a fixed time. A test reopens
// the outbox by building a second AwardStore on the same path, so what it then sees can only have
// come through the file.
class AwardStoreTest : public ::testing::Test {
 protected:
  // Runs after the test body's stores are gone, so none still writes here. The error_code overload
  // keeps a failed removal from throwing out of a destructor.
  ~AwardStoreTest() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // Leaves state and receipt at their defaults. The tests rely on that default state being
  // pending.
  static Award Make(const std::string& id, platform::UtcTime at, std::string player = "42") {
    Award a;
    a.id = id;
    a.player = std::move(player);
    a.kind = AwardKind::kAudio;
    a.source = "audiomob";
    a.at = at;
    return a;
  }
  // The temporary stream closes at the end of the statement, so the whole text is in the file
  // before a store opens it. Earlier content is replaced.
  void WriteFile(const std::string& text) { std::ofstream(file_) << text; }

  // Must stay declared before file_, whose initialiser uses it.
  std::filesystem::path dir_ = MakeTempDir("award-store");
  std::filesystem::path file_ = dir_ / "award_outbox.json";
  // In Unix seconds this is 1797933600, the "at" value in the hand-written files below.
  platform::UtcTime now_ = MakeUtc(2026, 12, 22, 10, 0, 0);
};

TEST_F(AwardStoreTest, AwardsAndTheirStatesSurviveAReopen) {
  {
    AwardStore store(file_);
    AwardStore::Adding added = store.Add(Make("aa01", now_), now_);
    EXPECT_EQ(added.outcome, AwardStore::Added::kHanded);
    // Add only hands the write over. After Flush the ticket in added.write can be asked for its
    // outcome, and the file can be read.
    store.Flush();
    EXPECT_EQ(store.KeptState(added.write), AwardStore::Kept::kOnDisk);
    EXPECT_NE(ReadFileText(file_).find("aa01"), std::string::npos)
        << "in the file once its write is on disk";
    // Neither this award nor the settling after it is flushed by hand. The reopen below finds
    // both, so closing the store has to finish its outstanding writes.
    EXPECT_EQ(store.Add(Make("bb02", now_), now_).outcome, AwardStore::Added::kHanded);
    EXPECT_TRUE(store.Settle("aa01", AwardState::kConfirmed, now_));
    EXPECT_FALSE(store.Settle("aa01", AwardState::kConfirmed, now_)) << "settled once";
    EXPECT_FALSE(store.Settle("zz99", AwardState::kConfirmed, now_));
  }
  AwardStore again(file_);
  ASSERT_EQ(again.awards().size(), 2u);
  EXPECT_EQ(again.Find("aa01")->state, AwardState::kConfirmed);
  EXPECT_EQ(again.Find("bb02")->state, AwardState::kPending);
  EXPECT_EQ(again.Find("bb02")->at, now_);
  ASSERT_EQ(again.Pending("42").size(), 1u);
  EXPECT_EQ(again.Pending("42")[0]->id, "bb02");
  EXPECT_TRUE(again.Pending("7").empty()) << "another player's awards are not theirs";
}

// Each text fails at a different point: parsing, the format number, the top-level type, the type
// of awards, or the type of format. The string "1" does not pass for the number 1.
TEST_F(AwardStoreTest, ADamagedFileIsSetAsideAndTheStoreStartsEmpty) {
  struct Case {
    const char* name;
    const char* text;
  } cases[] = {
      {"not JSON", "{\"format\": 1, \"awards\": [{\"id\""},
      {"another format", R"({"format": 2, "awards": []})"},
      {"not an object", "[]"},
      {"awards not a list", R"({"format": 1, "awards": {}})"},
      {"format not a number", R"({"format": [], "awards": []})"},
      {"format a string", R"({"format": "1", "awards": []})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each case in an empty folder, so a .damaged file left by the case before cannot
    // satisfy the check. The folder has to exist again before WriteFile, which does not report a
    // failed open.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    WriteFile(c.text);
    // Has to exist before the store, which reads the file and logs the damage while it is being
    // constructed.
    LogCapture log;
    AwardStore store(file_);
    EXPECT_TRUE(store.awards().empty());
    EXPECT_TRUE(std::filesystem::exists(dir_ / "award_outbox.json.damaged"));
    EXPECT_TRUE(log.Count("is damaged") > 0);
    EXPECT_EQ(store.Add(Make("cc03", now_), now_).outcome, AwardStore::Added::kHanded)
        << "and works on";
  }
}

TEST_F(AwardStoreTest, AnAwardThatDoesNotReadIsDroppedAndTheRestKept) {
  WriteFile(R"({"format": 1, "awards": [
    {"id": "aa01", "player": "42", "kind": "audio", "source": "audiomob", "at": 1797933600, "state": "pending"},
    {"id": "BAD ID", "player": "42", "kind": "audio", "source": "audiomob", "at": 1797933600, "state": "pending"},
    {"id": "bb02", "player": "42", "kind": "cartoon", "source": "audiomob", "at": 1797933600, "state": "pending"}
  ]})");
  AwardStore store(file_);
  ASSERT_EQ(store.awards().size(), 1u);
  EXPECT_EQ(store.awards()[0].id, "aa01");
  // One unreadable entry is enough to set the file aside, even though the good award stays in use.
  EXPECT_TRUE(std::filesystem::exists(dir_ / "award_outbox.json.damaged"));
  // This store is still open when the next one reads the file, so its write has to be finished
  // here rather than by its destructor.
  store.Flush();
  AwardStore again(file_);
  EXPECT_EQ(again.awards().size(), 1u) << "the awards that read were written back at once";
}

TEST_F(AwardStoreTest, AFullStoreKeepsTheOldestAndSaysSo) {
  AwardStore store({});  // in memory: the bound is the same, without 1,000 file writes
  for (size_t i = 0; i < AwardStore::kMaxPending; ++i) {
    ASSERT_EQ(store.Add(Make("p" + std::to_string(i), now_), now_).outcome,
              AwardStore::Added::kHanded);
  }
  LogCapture log;
  // The newcomer is turned away and nothing is evicted: p0, the oldest, is still found afterwards.
  EXPECT_EQ(store.Add(Make("one-too-many", now_), now_).outcome, AwardStore::Added::kFull);
  EXPECT_TRUE(log.Count("award outbox full") > 0);
  EXPECT_EQ(store.awards().size(), AwardStore::kMaxPending);
  EXPECT_NE(store.Find("p0"), nullptr);
  EXPECT_EQ(store.Find("one-too-many"), nullptr);
  // A confirmation makes room again.
  ASSERT_TRUE(store.Settle("p0", AwardState::kConfirmed, now_));
  // Settling p0 leaves kMaxPending - 1 awards pending, so exactly one more fits.
  EXPECT_EQ(store.Add(Make("fits", now_), now_).outcome, AwardStore::Added::kHanded);
}

TEST_F(AwardStoreTest, SettledAwardsGoAfterTwoDaysPendingOnesNever) {
  AwardStore store(file_);
  // One hour past the 48-hour limit. The award is both made and settled at this time, so the test
  // does not tell which of the two the age is counted from.
  platform::UtcTime old = now_ - std::chrono::hours(49);
  ASSERT_EQ(store.Add(Make("old-settled", old), old).outcome, AwardStore::Added::kHanded);
  ASSERT_EQ(store.Add(Make("old-pending", old), old).outcome, AwardStore::Added::kHanded);
  ASSERT_TRUE(store.Settle("old-settled", AwardState::kConfirmed, old));
  // The first call to pass the later time. By the time it returns, the settled award has been
  // dropped.
  ASSERT_EQ(store.Add(Make("fresh", now_), now_).outcome, AwardStore::Added::kHanded);
  EXPECT_EQ(store.Find("old-settled"), nullptr);
  EXPECT_NE(store.Find("old-pending"), nullptr);
  EXPECT_NE(store.Find("fresh"), nullptr);
}

// The outbox is sealed under the secure store's key: an award id or a player
// edited by hand is not believed, and the file is set aside as a damaged one is.
TEST_F(AwardStoreTest, ASealedOutboxEditedOutsideTheAppIsSetAside) {
  platform::SecureStore secure(dir_);
  auto seal = secure.MakeFileSeal();
  ASSERT_TRUE(seal.ok());
  const std::string id = "9f2c4e6a8b0d1f3e5a7c9b1d3f5e7a9c";
  {
    AwardStore store(file_, seal.value());
    ASSERT_EQ(store.Add(Make(id, now_), now_).outcome, AwardStore::Added::kHanded);
  }
  const std::string sealed = ReadFileText(file_);
  // rfind with position 0 can match only at the start, so this asks whether the text begins with
  // the seal's prefix.
  ASSERT_EQ(sealed.rfind("pdseal1 ", 0), 0u);
  // The control: the untouched text opens under this seal, so the refusals below come from the
  // edits alone.
  ASSERT_EQ(AwardStore(file_, seal.value()).Pending("42").size(), 1u) << "as written, it holds";

  // Changes the first match only. The text searched for must be present, since replace throws when
  // find returns npos.
  auto edited = [&](const std::string& from, const std::string& to) {
    std::string t = sealed;
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  // The added space in "pending again" leaves the JSON's meaning as it was and is still refused,
  // so the seal holds for the exact bytes and not just the parsed values. The last case cuts
  // everything up to the first newline, leaving plain JSON.
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"one hex digit of the award id", edited(id, "8" + id.substr(1))},
      {"another player", edited("\"player\":\"42\"", "\"player\":\"43\"")},
      {"pending again", edited("\"pending\"", "\"pending\" ")},
      {"the seal taken off", sealed.substr(sealed.find('\n') + 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(c.text);
    LogCapture log;
    AwardStore store(file_, seal.value());
    EXPECT_TRUE(store.awards().empty()) << "nothing of it is believed";
    EXPECT_EQ(ReadFileText(dir_ / "award_outbox.json.damaged"), c.text) << "kept as it was";
    EXPECT_GT(log.Count("is set aside"), 0u);
    // Removed so that the next case has to produce its own copy.
    std::filesystem::remove(dir_ / "award_outbox.json.damaged");
  }
}

// Unlike the case above with its seal taken off, no sealed outbox has been written in this folder
// before the plain one is opened.
TEST_F(AwardStoreTest, AnOutboxOfAnEarlierVersionIsReadOnceAndWrittenBackSealed) {
  WriteFile(R"({"format": 1, "awards": [{"id": "aa01", "player": "42", "kind": "audio",
    "source": "audiomob", "at": 1797933600, "state": "pending"}]})");
  platform::SecureStore secure(dir_);
  auto seal = secure.MakeFileSeal();
  ASSERT_TRUE(seal.ok());
  {
    // Nothing is added or settled here, so opening the file is itself what causes the sealed
    // write.
    AwardStore store(file_, seal.value());
    ASSERT_EQ(store.Pending("42").size(), 1u) << "the pending award is not lost on the upgrade";
  }
  EXPECT_EQ(ReadFileText(file_).rfind("pdseal1 ", 0), 0u) << "written back sealed";
  // Reads the award back from the sealed form, which shows that the rewrite carried it over.
  EXPECT_EQ(AwardStore(file_, seal.value()).Pending("42").size(), 1u);
}

// An award's receipt is kept with it through a sealed reopen; the awards of a
// file written before receipts (none on them) read as before, and a receipt
// that is not text makes its award one that does not read.
TEST_F(AwardStoreTest, AReceiptIsKeptWithItsAwardAndAnOutboxWithoutReceiptsStillReads) {
  WriteFile(R"({"format": 1, "awards": [{"id": "aa01", "player": "42", "kind": "audio",
    "source": "audiomob", "at": 1797933600, "state": "pending"},
    {"id": "bb02", "player": "42", "kind": "audio", "source": "odeeo", "at": 1797933601,
    "state": "pending", "receipt": "pdr1|bb02|42|audio|1797933601|ab"},
    {"id": "cc03", "player": "42", "kind": "audio", "source": "odeeo", "at": 1797933602,
    "state": "pending", "receipt": 7}]})");
  platform::SecureStore secure(dir_);
  auto seal = secure.MakeFileSeal();
  ASSERT_TRUE(seal.ok());
  {
    AwardStore store(file_, seal.value());
    // Two of the three: cc03, whose receipt is a number, is dropped without taking its neighbours
    // along.
    ASSERT_EQ(store.Pending("42").size(), 2u);
    EXPECT_TRUE(store.Find("aa01")->receipt.empty());
    EXPECT_EQ(store.Find("bb02")->receipt, "pdr1|bb02|42|audio|1797933601|ab");
    EXPECT_EQ(store.Find("cc03"), nullptr);
    Award with = Make("dd04", now_);
    // The store keeps this text as given and does not check it against the award: the receipt says
    // time 1 while the award's own time is now_.
    with.receipt = "pdr1|dd04|42|audio|1|cd";
    store.Add(with, now_);
  }
  AwardStore again(file_, seal.value());
  // The two that were read from the plain file, plus dd04.
  ASSERT_EQ(again.Pending("42").size(), 3u);
  EXPECT_TRUE(again.Find("aa01")->receipt.empty());
  EXPECT_EQ(again.Find("bb02")->receipt, "pdr1|bb02|42|audio|1797933601|ab");
  EXPECT_EQ(again.Find("dd04")->receipt, "pdr1|dd04|42|audio|1|cd");
}

}  // namespace
}  // namespace pd::testing
