// The verifiable draw's function, its export text and the sealed seed. The
// expected winners were worked out from the README's statement of the function by
// a separate script (Python's hashlib), not by this code.
#include <gtest/gtest.h>

#include "devserver/draw/draw_proof.h"

namespace pd::devserver {

using namespace pd::devserver::draw;
namespace {

// Checks four things with gtest: the seed's commitment, the pick of a winner from seed and ticket
// table, the export text round trip, and sealing a seed under a key. The first three rest on fixed
// seeds built by SeedOf, so their digests and tickets can be written down as constants; the
// sealing tests draw random seeds and keys, so they compare only relations between values. The
// tests share no state and can run in any order.
DrawSeed SeedOf(uint8_t first, uint8_t step) {
  DrawSeed s;
  // The cast keeps the low eight bits. SeedOf(0, 1) gives bytes 0, 1, 2 and so on, while a step of
  // 0 repeats the first byte throughout.
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<uint8_t>(first + step * i);
  return s;
}

TEST(DrawProofTest, CommitmentIsTheSeedsSha256) {
  EXPECT_EQ(Commitment(SeedOf(0, 1)),
            "630dcd2966c4336691125448bbb25b4ff412a49c732db2c8abc1b8581bd710dd");
  EXPECT_EQ(Commitment(SeedOf(0xff, 0)),
            "af9613760f72635fbdb44a5a0a63c39f12af30f950a6ee5c971be188e89c4051");
}

// Tickets are numbered from 0 and handed out in row order. With counts 2, 5 and 1, player 3 owns
// tickets 0 to 1, player 7 owns 2 to 6 and player 12 owns 7, so ticket 1 makes player 3 the
// winner.
TEST(DrawProofTest, WinnerIsTheDocumentedFunctionOfSeedAndTable) {
  struct Case {
    const char* name;
    DrawSeed seed;
    std::vector<DrawEntry> table;
    int64_t ticket;
    int64_t winner;
    const char* table_digest;
  };
  const Case cases[] = {
      {"three rows",
       SeedOf(0, 1),
       {{3, 2}, {7, 5}, {12, 1}},
       1,
       3,
       "abee8190ba7b266e97c62cb0c34fea73683982daf005cf369f2dbd9f7030afbd"},
      {"same table, other seed",
       SeedOf(0xff, 0),
       {{3, 2}, {7, 5}, {12, 1}},
       0,
       3,
       "abee8190ba7b266e97c62cb0c34fea73683982daf005cf369f2dbd9f7030afbd"},
      {"one ticket",
       SeedOf(0, 1),
       {{1, 1}},
       0,
       1,
       "3f11ad6bbc7ecca0b2416b713dee77f1a635c00aaeaa946e14cde1c2bfae56d5"},
      {"a large holder",
       SeedOf(0, 1),
       {{5, 1000000}, {9, 3}},
       95067,
       5,
       "fdea1dd09929135b9e10a28368155599f93c880ab029038a92d0e00181907f96"},
      {"a row without tickets owns no range",
       SeedOf(0, 1),
       {{2, 0}, {4, 1}},
       0,
       4,
       "3f93c4b428232c9c765b290043c69a001452b4455dbcda5c8e497f1aaa00343a"},
      {"equal holders",
       SeedOf(0xff, 0),
       {{10, 7}, {11, 7}, {12, 7}},
       1,
       10,
       "2a633ec83c514605437bf5342e66b70ffa990f8b2c135820f99a51d1c91c1599"},
      // 2^62 + 1 tickets: a quarter of the 64-bit values are drawn again; this
      // seed's first value is one of them (k = 1 decides).
      {"a value past the last whole multiple is drawn again",
       SeedOf(2, 0),
       {{1, int64_t{1} << 61}, {2, (int64_t{1} << 61) + 1}},
       2940718463621491690,
       2,
       "54a4400509f2488ff0a1404729c163bee4168be6fd4cc23b5e320902a15b5015"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The digest is compared before the draw, so a failure here points at how the table is encoded
    // rather than at how a ticket is picked.
    EXPECT_EQ(Hex(TableDigest(c.table)), c.table_digest);
    auto ticket = WinningTicket(c.seed, c.table);
    ASSERT_TRUE(ticket.ok()) << ticket.error().message;
    // A successful result may still hold no ticket, so both layers are asserted before the value
    // is read.
    ASSERT_TRUE(ticket.value().has_value());
    EXPECT_EQ(*ticket.value(), c.ticket);
    auto row = WinningRow(c.seed, c.table);
    ASSERT_TRUE(row.ok());
    ASSERT_TRUE(row.value().has_value());
    // WinningRow yields an index into the table, not a player id, hence the lookup.
    EXPECT_EQ(c.table[*row.value()].player_id, c.winner);
  }
}

// Two outcomes are kept apart: a valid table with no tickets succeeds without a value, while a
// malformed table is an error.
TEST(DrawProofTest, TablesThatAreNotATableAreRefusedAndAnEmptyOneHasNoWinner) {
  const DrawSeed seed = SeedOf(0, 1);
  auto empty = WinningRow(seed, {});
  ASSERT_TRUE(empty.ok());
  EXPECT_FALSE(empty.value().has_value());
  auto zeros = WinningRow(seed, {{1, 0}, {2, 0}});
  ASSERT_TRUE(zeros.ok());
  EXPECT_FALSE(zeros.value().has_value());
  EXPECT_FALSE(WinningRow(seed, {{2, 1}, {1, 1}}).ok());   // out of id order
  EXPECT_FALSE(WinningRow(seed, {{1, 1}, {1, 1}}).ok());   // an id twice
  EXPECT_FALSE(WinningRow(seed, {{1, -1}, {2, 3}}).ok());  // a negative count
  // Each count is valid alone, but their sum is one more than int64_t can hold.
  EXPECT_FALSE(WinningRow(seed, {{1, INT64_MAX}, {2, 1}}).ok());
}

TEST(DrawProofTest, ExportReadsBackAndDamagedTextIsRefusedWithTheLine) {
  // Winner 7 is not what this seed and table draw (that is player 3), yet reading back succeeds:
  // parsing checks the form of the text, not the result.
  DrawExport e{
      1798027200, Commitment(SeedOf(0, 1)), Hex(SeedOf(0, 1)), 7, {{3, 2}, {7, 5}, {12, 1}}};
  const std::string text = ExportText(e);
  EXPECT_EQ(text.substr(0, 17), "prizedraw-draw 1\n");
  auto back = ParseExport(text);
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(back->period, e.period);
  EXPECT_EQ(back->commitment, e.commitment);
  EXPECT_EQ(back->seed, e.seed);
  EXPECT_EQ(back->winner_id, 7);
  EXPECT_EQ(back->table, e.table);

  struct Case {
    const char* name;
    std::string text;
    const char* says;
  };
  auto replace = [&](std::string_view from, std::string_view to) {
    std::string t = text;
    // If the searched text is absent, find returns npos and replace throws, so a changed export
    // format cannot leave a case testing undamaged text.
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  const Case bad[] = {
      {"empty", "", "not a prizedraw draw export"},
      {"no last line end", text.substr(0, text.size() - 1), "no line end"},
      {"seed too short", replace("seed " + e.seed, "seed abc"), "line 4"},
      {"row count off", replace("entries 3", "entries 2"), "line 6"},
      {"row count not a number", replace("entries 3", "entries x"), "line 6"},
      {"no row count", replace("entries 3", "entries"), "line 6"},
      {"no rows and a count that is not a number",
       replace("entries 3\n3 2\n7 5\n12 1\n", "entries x\n"), "line 6"},
      {"no rows and no count", replace("entries 3\n3 2\n7 5\n12 1\n", "entries\n"), "line 6"},
      {"a row that is no row", replace("7 5\n", "7 five\n"), "line 8"},
      {"another format", replace("prizedraw-draw 1", "prizedraw-draw 2"),
       "not a prizedraw draw export"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.name);
    auto parsed = ParseExport(c.text);
    ASSERT_FALSE(parsed.ok());
    EXPECT_NE(parsed.error().message.find(c.says), std::string::npos) << parsed.error().message;
  }
}

TEST(DrawProofTest, SealedSeedOpensOnlyWithItsKey) {
  const DrawSeed seed = RandomDrawSeed();
  const SeedKey key = RandomSeedKey();
  const std::string sealed = SealSeed(seed, key);
  EXPECT_EQ(sealed.find(Hex(seed)), std::string::npos);
  auto opened = OpenSeed(sealed, key);
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  EXPECT_EQ(*opened, seed);
  EXPECT_FALSE(OpenSeed(sealed, RandomSeedKey()).ok());
  std::string flipped = sealed;
  // The replacement always differs from the old digit and is still hexadecimal, so the refusal
  // must come from the content and not from the spelling.
  flipped.back() = flipped.back() == '0' ? '1' : '0';
  EXPECT_FALSE(OpenSeed(flipped, key).ok());
  EXPECT_FALSE(OpenSeed("zz", key).ok());
}

TEST(DrawProofTest, ASealedSeedWithADigitThatIsNotHexadecimalIsRefusedAsSuch) {
  const SeedKey key = RandomSeedKey();
  const std::string sealed = SealSeed(RandomDrawSeed(), key);
  // These positions cover both digits of the first byte and the very last digit.
  for (size_t at : {size_t{0}, size_t{1}, sealed.size() - 1}) {
    SCOPED_TRACE("a 'g' at " + std::to_string(at));
    std::string damaged = sealed;
    damaged[at] = 'g';
    auto opened = OpenSeed(damaged, key);
    ASSERT_FALSE(opened.ok());
    // The message is checked because a wrong key also fails; only the text shows that the bad
    // digit was the reason.
    EXPECT_NE(opened.error().message.find("not hexadecimal"), std::string::npos)
        << opened.error().message;
  }
}

}  // namespace
}  // namespace pd::devserver
