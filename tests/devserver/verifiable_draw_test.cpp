// The draw anyone can check, end to end over HTTPS and the back end's own
// program: the commitment out before the draw, the seed in the results after it,
// the winner recomputed from the exported table by --verify-draw, and a tampered
// table or seed refused.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>

#include "backend_fixture.h"
#include "support/program_run.h"
#include "wire/form.h"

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
using session::GetDataValue;
using session::SplitListRecord;
using session::SplitRecords;

namespace {

// The build passes its output directory in through a macro, so the program must be built before
// this test runs. It runs as a separate process and meets the test's back end only through files.
const std::filesystem::path kDevserver =
    std::filesystem::path(PRIZEDRAW_TEST_BINARY_DIR) / "devserver/prizedraw-devserver";
// Epoch seconds: 20809 whole days plus 43200 s, which is 12:00 UTC on 22 December 2026. A period
// is named by the moment it ends.
constexpr int64_t kNoon = 1797940800;  // the end of the fixture's first period

// SHA-256 through OpenSSL, apart from the back end's own (libsodium) code.
std::string Sha256Hex(const std::string& bytes) {
  // The buffer fits the longest digest OpenSSL has; n receives the real length, 32 bytes here, so
  // the loop below writes 64 digits.
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), out, &n, EVP_sha256(), nullptr);
  static const char* digits = "0123456789abcdef";
  std::string hex;
  for (unsigned i = 0; i < n; ++i) {
    // High half first: byte 0xA7 becomes "a7". The digits are lower case because the result is
    // compared with the commitment as text.
    hex += digits[out[i] >> 4];
    hex += digits[out[i] & 15];
  }
  return hex;
}

// The commitment is taken over the seed's raw bytes, not over its hex text. An odd last digit is
// dropped, and a pair that does not start with a hex digit makes stoi throw.
std::string Unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// Changes the first match only. A pattern that is not found fails the test, because a "tampered"
// export that was left unchanged would prove nothing.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The back end in this process and the program started by Verify share one SQLite file in data_.
// Googletest builds a new fixture object for each test, so the tests do not see each other's
// draws.
class VerifiableDrawTest : public ::testing::Test {
 protected:
  static BackendOptions Options(const std::filesystem::path& dir) {
    BackendOptions o;
    o.game_server = false;
    o.store_file = dir / "prizedraw.sqlite";  // where the program looks in --data
    return o;
  }
  // Without export_text the program gets no --draw-file and has to work from the store in --data.
  pd::testing::ProgramRun Verify(int64_t period, const std::string& export_text = {}) {
    std::vector<std::string> args = {"--data", data_.string(), "--verify-draw",
                                     std::to_string(period)};
    if (!export_text.empty()) {
      // The counter goes up for each file, so names never clash: a first call with a text writes
      // export-1.txt and verify-2.log.
      const auto file = data_ / ("export-" + std::to_string(++runs_) + ".txt");
      // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
      // file before the program is started.
      std::ofstream(file) << export_text;
      args.insert(args.end(), {"--draw-file", file.string()});
    }
    return pd::testing::RunProgram(kDevserver, args,
                                   data_ / ("verify-" + std::to_string(++runs_) + ".log"),
                                   std::chrono::seconds(30));
  }

  std::filesystem::path data_ = pd::testing::MakeTempDir("verifiable-draw");
  int runs_ = 0;
};

TEST_F(VerifiableDrawTest, CommitmentBeforeSeedAfterWinnerRecomputedAndTamperingRefused) {
  Backend backend(Options(data_));
  ASSERT_TRUE(backend.ok());
  auto ann = backend.NewPlayer("Ann");
  auto bob = backend.NewPlayer("Bob");
  auto cat = backend.NewPlayer("Cat");
  int64_t tickets = 0;
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(backend.db().AwardAdvert(ann.id, AdvertKind::kAudio, 100, tickets).ok());
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(backend.db().AwardAdvert(cat.id, AdvertKind::kVideo, 100, tickets).ok());
  // Bob is awarded after Cat although he was created before her, so a table in award order would
  // read 3, 5, 1 instead of the 3, 1, 5 expected below.
  ASSERT_TRUE(backend.db().AwardAdvert(bob.id, AdvertKind::kAudio, 100, tickets).ok());

  // Before the draw: the commitment, and nothing of the seed.
  const std::string before = backend.Body("/draw_commitment.php", {});
  EXPECT_EQ(GetDataValue(before, "period:").value_or(""), std::to_string(kNoon));
  const std::string commitment = GetDataValue(before, "commitment:").value_or("");
  // 64 hex digits are the 32 bytes of a SHA-256. The test stops here otherwise, since later checks
  // compare against this value.
  ASSERT_EQ(commitment.size(), 64u) << before;
  EXPECT_EQ(backend.Body("/draw_commitment.php", {}), before);  // one seed per period
  EXPECT_EQ(backend.Body("/draw_table.php", {{"period", std::to_string(kNoon)}}), "no such draw");
  EXPECT_EQ(backend.Body("/rodorEZ_results.php", {}), ";");

  // After 12:00 UTC: the results record carries the seed, the commitment and the period.
  backend.SetNow(UtcTimePoint(std::chrono::seconds(kNoon + 60)));
  // No draw is run by hand here: once the clock is past noon, the results must already include the
  // draw that fell due.
  const std::string results = backend.Body("/rodorEZ_results.php", {});
  auto records = SplitRecords(results);
  ASSERT_GE(records.size(), 1u) << results;
  auto fields = SplitListRecord(records[0]);
  ASSERT_EQ(fields.size(), 8u) << records[0];
  EXPECT_EQ(fields[4], "0");  // shown: the period had tickets
  const std::string seed = fields[5];
  EXPECT_EQ(fields[6], commitment);
  EXPECT_EQ(fields[7], std::to_string(kNoon));
  EXPECT_EQ(Sha256Hex(Unhex(seed)), commitment);
  // The next period has a commitment of its own. If the key were missing, the fallback is the old
  // commitment, so the check fails instead of passing on an absent value.
  EXPECT_NE(
      GetDataValue(backend.Body("/draw_commitment.php", {}), "commitment:").value_or(commitment),
      commitment);

  // The export holds the table in id order; the program recomputes the winner.
  const std::string exported = backend.Body("/draw_table.php", {{"period", std::to_string(kNoon)}});
  const std::string table = std::to_string(ann.id) + " 3\n" + std::to_string(bob.id) + " 1\n" +
                            std::to_string(cat.id) + " 5\n";
  // Searching for the count and the rows as one string also proves that nothing stands between
  // them and that they keep this order.
  ASSERT_NE(exported.find("entries 3\n" + table), std::string::npos) << exported;
  ASSERT_NE(exported.find("seed " + seed + "\n"), std::string::npos);
  const std::string winner_name = wire::UrlDecode(fields[3]);
  // The draw may pick any of the three, so the id is worked out from the name; a name that is
  // neither Ann nor Bob counts as Cat.
  const int64_t winner = winner_name == "Ann" ? ann.id : winner_name == "Bob" ? bob.id : cat.id;
  EXPECT_NE(exported.find("winner " + std::to_string(winner) + "\n"), std::string::npos)
      << exported;

  for (const std::string& text :
       {exported, std::string()}) {  // the file, and the store's own export
    SCOPED_TRACE(text.empty() ? "the store's export" : "the exported file");
    auto run = Verify(kNoon, text);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_NE(run.output.find("verified"), std::string::npos) << run.output;
  }

  // A seed with a commitment of its own, so that only the published one tells.
  const std::string other_seed(64, 'a');
  // Unhex turns the 64 letters into 32 bytes of 0xAA, so this pair passes the hash check just as a
  // real one does.
  const std::string other_commitment = Sha256Hex(Unhex(other_seed));
  // A player who is in the table but did not win: Bob if Ann won, otherwise Ann.
  const std::string loser = std::to_string(winner == ann.id ? bob.id : ann.id);
  struct Case {
    const char* name;
    std::string text;
    const char* says;
  };
  // Each text breaks one thing and names the check that should notice it. Leaving out Bob's row
  // also lowers the count to 2, so the count and the rows still agree and only the comparison with
  // the drawn table can refuse it.
  const Case tampered[] = {
      {"a ticket count raised",
       Replace(exported, std::to_string(bob.id) + " 1\n", std::to_string(bob.id) + " 2\n"),
       "not the one the period was drawn from"},
      {"a row left out",
       Replace(Replace(exported, std::to_string(bob.id) + " 1\n", ""), "entries 3", "entries 2"),
       "not the one the period was drawn from"},
      {"another seed", Replace(exported, "seed " + seed, "seed " + other_seed), "does not hash"},
      {"another seed with its own commitment",
       Replace(Replace(exported, "seed " + seed, "seed " + other_seed), commitment,
               other_commitment),
       "not the one published"},
      {"another winner named",
       Replace(exported, "winner " + std::to_string(winner), "winner " + loser), "names player"},
      {"no export at all", "prizedraw-draw 1\n", "not a prizedraw draw export"},
  };
  for (const auto& c : tampered) {
    SCOPED_TRACE(c.name);
    auto run = Verify(kNoon, c.text);
    EXPECT_EQ(run.exit_code, 1) << run.output;
    // The exit code is 1 for every refusal, so only the message shows that the intended check made
    // it.
    EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
  }
  // The next period ends a day later, while the clock stands one minute after kNoon, so its draw
  // is not due yet.
  auto undrawn = Verify(kNoon + kSecondsPerDay);
  EXPECT_EQ(undrawn.exit_code, 1);
  EXPECT_NE(undrawn.output.find("has not been drawn"), std::string::npos) << undrawn.output;
}

TEST_F(VerifiableDrawTest, ADrawMadeBeforeSeedsStaysShownWithEmptyProofFields) {
  Backend backend(Options(data_));
  ASSERT_TRUE(backend.ok());
  auto ann = backend.NewPlayer("Ann");
  ASSERT_TRUE(backend.db().GetCounters(ann.id).ok());
  backend.SetNow(UtcTimePoint(std::chrono::seconds(kNoon + 60)));
  ASSERT_TRUE(backend.db().RunDueDraws().ok());
  // An older build's draw: no seed, commitment or digest.
  {
    // A second connection to the file the back end has open. The inner scope ends its life before
    // the service is asked for the results.
    Connection raw;
    ASSERT_TRUE(raw.Open(Options(data_).store_file.string()));
    // 1797854400 is kNoon less 86400, the noon one day earlier. The insert names no proof columns,
    // so they keep whatever the schema gives them by default.
    ASSERT_TRUE(
        raw.ExecFixed("INSERT INTO draws(period, drawn_at, winner_id, winner_name, prize, "
                      "winner_tickets, total_tickets) "
                      "VALUES(1797854400, 1797854400, 1, 'Ann', 100, 2, 2)"));
  }
  auto records = SplitRecords(backend.Body("/rodorEZ_results.php", {}));
  ASSERT_GE(records.size(), 2u);
  // The newest draw comes first, so the row inserted for the day before is the second record.
  auto old = SplitListRecord(records[1]);
  ASSERT_EQ(old.size(), 8u);
  EXPECT_EQ(old[4], "0");
  EXPECT_EQ(old[5], "");
  EXPECT_EQ(old[6], "");
  // The results still list this draw, but it has no table to export, so the answer is the same as
  // for a period never drawn.
  EXPECT_EQ(backend.Body("/draw_table.php", {{"period", "1797854400"}}), "no such draw");
  EXPECT_EQ(backend.Body("/draw_table.php", {{"period", "soon"}}), "bad request");
  auto run = Verify(1797854400);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.output.find("without a seed"), std::string::npos) << run.output;
}

}  // namespace
}  // namespace pd::devserver::testing
