// Byte-exact checks of the frame, the payload encoding, the tag names, the four
// records and the form encoding; the award-id rule both ends share.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "wire/award_id.h"
#include "wire/form.h"
#include "wire/frame_codec.h"
#include "wire/payload.h"
#include "wire/records.h"
#include "wire/reward_receipt.h"
#include "wire/tag.h"
#include "wire/timeval.h"

namespace pd::wire {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Utf16(std::string_view ascii) {
  Bytes b;
  for (char c : ascii) {
    b.push_back(static_cast<uint8_t>(c));
    b.push_back(0);
  }
  return b;
}

TEST(Frame, AdvertCompletedAudiomobIsTheExactFrame) {
  PayloadWriter w;
  w.WriteString("audiomob");
  const Bytes frame = wire::EncodeMessage(Tags::ADVERT_COMPLETED, w.bytes());
  Bytes expected = {0, 0, 0, 23, 0x00, 0x00, 0x0C, 0, 0, 0, 16};
  const Bytes text = Utf16("audiomob");
  expected.insert(expected.end(), text.begin(), text.end());
  EXPECT_EQ(frame, expected);
}

TEST(Payload, FieldEncodings) {
  struct Case {
    const char* name;
    PayloadWriter writer;
    Bytes expected;
  };
  std::vector<Case> cases;
  cases.push_back(
      {"int32 -1", std::move(PayloadWriter().WriteInt32(-1)), {0xFF, 0xFF, 0xFF, 0xFF}});
  cases.push_back(
      {"int32 big-endian", std::move(PayloadWriter().WriteInt32(0x01020304)), {1, 2, 3, 4}});
  cases.push_back({"empty string", std::move(PayloadWriter().WriteString("")), {0, 0, 0, 0}});
  cases.push_back({"uint16", std::move(PayloadWriter().WriteUInt16(0xABCD)), {0xAB, 0xCD}});
  cases.push_back(
      {"double 1.0", std::move(PayloadWriter().WriteDouble(1.0)), {0x3F, 0xF0, 0, 0, 0, 0, 0, 0}});
  cases.push_back({"non-ASCII string (é, then U+1F600 as a surrogate pair)",
                   std::move(PayloadWriter().WriteString("\xC3\xA9\xF0\x9F\x98\x80")),
                   {0, 0, 0, 6, 0xE9, 0x00, 0x3D, 0xD8, 0x00, 0xDE}});
  cases.push_back({"a stray 0x80 byte between ASCII letters (U+FFFD)",
                   std::move(PayloadWriter().WriteString("a\x80"
                                                         "b")),
                   {0, 0, 0, 6, 'a', 0, 0xFD, 0xFF, 'b', 0}});
  std::vector<std::string> arr = {"", "a"};
  cases.push_back({"string array with an empty element",
                   std::move(PayloadWriter().WriteStringArray(arr)),
                   {0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 2, 'a', 0}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.writer.bytes(), c.expected);
  }
}

TEST(Payload, RoundTripsEveryType) {
  const std::vector<std::string> arr = {"", "x#y#z#1", "", "\xC3\xA9t\xC3\xA9"};
  PayloadWriter w;
  w.WriteInt32(std::numeric_limits<int32_t>::min())
      .WriteDouble(-2.5e-300)
      .WriteString("\xE2\x82\xAC 5")
      .WriteStringArray(arr)
      .WriteString("");
  PayloadReader r(w.bytes());
  EXPECT_EQ(r.ReadInt32(), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(r.ReadDouble(), -2.5e-300);
  EXPECT_EQ(r.ReadString(), "\xE2\x82\xAC 5");
  EXPECT_EQ(r.ReadStringArray(), arr);
  EXPECT_EQ(r.ReadString(), "");
  EXPECT_EQ(r.remaining(), 0u);
}

TEST(Payload, ReadsThatCannotCompleteFail) {
  struct Case {
    const char* name;
    Bytes bytes;
    enum { kInt, kDouble, kString, kArray, kUInt16 } read;
  };
  const std::vector<Case> cases = {
      {"int32 from 3 bytes", {1, 2, 3}, Case::kInt},
      {"int32 from nothing", {}, Case::kInt},
      {"double from 7 bytes", {0, 0, 0, 0, 0, 0, 0}, Case::kDouble},
      {"uint16 from 1 byte", {7}, Case::kUInt16},
      {"string count beyond the end", {0, 0, 0, 4, 'a', 0}, Case::kString},
      {"string with an odd count", {0, 0, 0, 1, 'a'}, Case::kString},
      {"string with a negative count", {0xFF, 0xFF, 0xFF, 0xFE}, Case::kString},
      {"string count cut short", {0, 0}, Case::kString},
      {"array count beyond the end", {0, 0, 0, 2, 0, 0, 0, 0}, Case::kArray},
      {"array count 2^31-1", {0x7F, 0xFF, 0xFF, 0xFF}, Case::kArray},
      {"array with a negative count", {0x80, 0, 0, 0}, Case::kArray},
      {"array whose element string is cut", {0, 0, 0, 1, 0, 0, 0, 4, 'a', 0}, Case::kArray},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PayloadReader r(c.bytes);
    bool failed = false;
    switch (c.read) {
      case Case::kInt:
        failed = !r.ReadInt32();
        break;
      case Case::kDouble:
        failed = !r.ReadDouble();
        break;
      case Case::kString:
        failed = !r.ReadString();
        break;
      case Case::kArray:
        failed = !r.ReadStringArray();
        EXPECT_FALSE(r.ReadTextList());
        break;
      case Case::kUInt16:
        failed = !r.ReadUInt16();
        break;
    }
    EXPECT_TRUE(failed);
    EXPECT_EQ(r.position(), 0u);  // a failed read consumes nothing
  }
}

TEST(Payload, ReadsThatEndExactlyAtTheEndSucceed) {
  struct Case {
    const char* name;
    Bytes bytes;
    enum { kInt, kDouble, kUInt16 } read;
  };
  const std::vector<Case> cases = {
      {"int32 from 4 bytes", {0, 0, 1, 2}, Case::kInt},
      {"double from 8 bytes", {0x3F, 0xF0, 0, 0, 0, 0, 0, 0}, Case::kDouble},
      {"uint16 from 2 bytes", {1, 2}, Case::kUInt16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PayloadReader r(c.bytes);
    switch (c.read) {
      case Case::kInt:
        EXPECT_EQ(r.ReadInt32(), 258);
        break;
      case Case::kDouble:
        EXPECT_EQ(r.ReadDouble(), 1.0);
        break;
      case Case::kUInt16:
        EXPECT_EQ(r.ReadUInt16(), 258);
        break;
    }
    EXPECT_EQ(r.remaining(), 0u);
  }
}

TEST(Payload, UnpairedSurrogateReadsAsReplacement) {
  const Bytes lone_high_surrogate = {0, 0, 0, 4, 0x00, 0xD8, 'a', 0};
  PayloadReader r(lone_high_surrogate);
  EXPECT_EQ(r.ReadString(),
            "\xEF\xBF\xBD"
            "a");
}

// The receiving side reads arrays into one buffer, narrowing ASCII sixteen or
// thirty-two units at a time: every mix of ASCII runs and other characters, at every offset around
// those steps, reads back exactly what was written.
TEST(Payload, TextListReadsBackEveryMixOfAsciiAndOtherText) {
  const std::vector<std::pair<const char*, std::string>> others = {
      {"two-byte", "\xC3\xA9"},
      {"three-byte", "\xE2\x82\xAC"},
      {"surrogate pair", "\xF0\x9F\x98\x80"},
      {"DEL is ASCII", "\x7F"},
  };
  for (const auto& [what, other] : others) {
    SCOPED_TRACE(what);
    std::vector<std::string> items;
    for (size_t run = 0; run <= 40; ++run) {
      std::string ascii;
      for (size_t k = 0; k < run; ++k) ascii.push_back(static_cast<char>('a' + k % 26));
      items.push_back(ascii);
      items.push_back(ascii + other);
      items.push_back(other + ascii);
      items.push_back(ascii + other + ascii + other);
    }
    PayloadWriter w;
    w.WriteStringArray(items);
    w.WriteInt32(7);
    PayloadReader r(w.bytes());
    auto list = r.ReadTextList();
    ASSERT_TRUE(list);
    EXPECT_EQ(*list, items);
    EXPECT_EQ(r.ReadInt32(), 7);  // the position after the array is exact
    PayloadReader again(w.bytes());
    EXPECT_EQ(again.ReadStringArray(), items);
  }
  // A high surrogate at the very end of an element is unpaired.
  const Bytes cut_pair = {0, 0, 0, 2, 0, 0, 0, 4, 'a', 0, 0x3D, 0xD8, 0, 0, 0, 2, 0x00, 0xDE};
  PayloadReader r(cut_pair);
  EXPECT_EQ(r.ReadTextList(), (std::vector<std::string>{"a\xEF\xBF\xBD", "\xEF\xBF\xBD"}));
}

// Every way of narrowing this processor has (the portable loop, SSE2, AVX2)
// reads every array the same as the portable one, also one that is refused:
// texts of every length around the 8-, 16- and 32-unit steps, ASCII or with
// other units at each end and in the middle, and damaged arrays.
TEST(Payload, EveryTextPathReadsAsThePortableOne) {
  std::vector<Bytes> payloads;
  const std::vector<std::string> others = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
                                           "\x7F",     "\xC2\x80",     "\xEF\xBF\xBF"};
  for (size_t run = 0; run <= 100; ++run) {
    std::string ascii;
    for (size_t k = 0; k < run; ++k) ascii.push_back(static_cast<char>(' ' + k % 95));
    std::vector<std::string> items = {ascii};
    for (const std::string& other : others) {
      items.push_back(other + ascii);
      items.push_back(ascii + other);
      items.push_back(ascii.substr(0, run / 2) + other + ascii.substr(run / 2));
    }
    PayloadWriter w;
    w.WriteStringArray(items);
    payloads.push_back(w.bytes());
  }
  // Damaged: an odd count, a count past the end, a cut-off array, a lone
  // surrogate of each kind, units with every high byte.
  payloads.push_back({0, 0, 0, 1, 0, 0, 0, 3, 'a', 0, 'b'});
  payloads.push_back({0, 0, 0, 2, 0, 0, 0, 2, 'a', 0, 0, 0, 0, 40, 'b', 0});
  payloads.push_back({0, 0, 0, 9, 0, 0, 0, 2, 'a', 0});
  payloads.push_back({0, 0, 0, 2, 0, 0, 0, 4, 'a', 0, 0x3D, 0xD8, 0, 0, 0, 2, 0x00, 0xDE});
  // More texts announced than there is room for: the one text there is longer
  // than the room the announced count leaves (found by fuzzing).
  Bytes overlong = {0, 0, 0, 12, 0, 0, 0, 80};
  for (int k = 0; k < 40; ++k) overlong.insert(overlong.end(), {'x', 0});
  payloads.push_back(overlong);
  Bytes every_high = {0, 0, 0, 1, 0, 0, 2, 0};
  for (int hi = 0; hi < 256; ++hi) {
    every_high.push_back(static_cast<uint8_t>('A' + hi % 26));
    every_high.push_back(static_cast<uint8_t>(hi));
  }
  payloads.push_back(every_high);

  const TextPath paths[] = {TextPath::kFastest, TextPath::kSse2, TextPath::kAvx2};
  for (size_t i = 0; i < payloads.size(); ++i) {
    SCOPED_TRACE("payload " + std::to_string(i));
    PayloadReader portable(payloads[i]);
    const std::optional<TextList> expected = portable.ReadTextList(TextPath::kScalar);
    for (TextPath path : paths) {
      if (!TextPathAvailable(path)) continue;
      SCOPED_TRACE("path " + std::to_string(static_cast<int>(path)));
      PayloadReader r(payloads[i]);
      const std::optional<TextList> got = r.ReadTextList(path);
      ASSERT_EQ(got.has_value(), expected.has_value());
      if (got) {
        EXPECT_EQ(*got, *expected);
      }
      EXPECT_EQ(r.position(), portable.position());
    }
  }
  EXPECT_TRUE(TextPathAvailable(TextPath::kScalar));
}

TEST(Timeval, SplitsSecondsIntoWholeSecondsAndMicroseconds) {
  struct Case {
    double seconds;
    long sec, usec;
  };
  const Case cases[] = {
      {0, 0, 0}, {0.25, 0, 250000}, {1.5, 1, 500000}, {5, 5, 0}, {30.125, 30, 125000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    timeval tv = ToTimeval(c.seconds);
    EXPECT_EQ(tv.tv_sec, c.sec);
    EXPECT_EQ(tv.tv_usec, c.usec);
  }
}

TEST(Tag, NamesAndNumbers) {
  EXPECT_EQ(TagText(Tags::PLAYER_DATA), "PLAYER_DATA");
  EXPECT_EQ(TagText(12), "ADVERT_COMPLETED");
  EXPECT_EQ(TagText(0), "SET_NAME");
  EXPECT_EQ(TagText(35), "RECONNECT_ME");
  EXPECT_EQ(TagText(36), "36");
  EXPECT_EQ(TagText(40), "40");
  EXPECT_FALSE(TagName(65535).has_value());
}

TEST(FrameDecoder, SplitsAStreamFedByteByByte) {
  Bytes stream = wire::EncodeMessage(5, Bytes{0xFF, 0xFF, 0xFF, 0xFF});
  const Bytes second = wire::EncodeFrame(wire::kFlagCommand, 0, Bytes{0x12, 0x34});
  const Bytes third = wire::EncodeMessage(9, {});
  stream.insert(stream.end(), second.begin(), second.end());
  stream.insert(stream.end(), third.begin(), third.end());
  wire::FrameDecoder d(1024);
  std::vector<wire::Frame> frames;
  for (uint8_t b : stream) {
    ASSERT_TRUE(d.Feed(std::span<const uint8_t>(&b, 1)));
    while (auto f = d.Next()) frames.push_back(std::move(*f));
  }
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].tag, 5);
  EXPECT_EQ(frames[0].payload, (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_TRUE(frames[1].is_command());
  EXPECT_EQ(frames[1].payload, (Bytes{0x12, 0x34}));
  EXPECT_TRUE(frames[2].is_application());
  EXPECT_TRUE(frames[2].payload.empty());
  EXPECT_FALSE(d.mid_frame());
}

TEST(FrameDecoder, FramesWholeInOneChunkOrCutAnywhereDecodeAlike) {
  Bytes big(70 * 1024);
  for (size_t k = 0; k < big.size(); ++k) big[k] = static_cast<uint8_t>(k * 7);
  Bytes stream = wire::EncodeMessage(29, big);
  for (const Bytes& more : {wire::EncodeMessage(3, {}), wire::EncodeMessage(30, Bytes{1, 2, 3})}) {
    stream.insert(stream.end(), more.begin(), more.end());
  }
  for (size_t cut :
       {size_t{1}, size_t{5}, size_t{7}, size_t{4096}, stream.size() - 1, stream.size()}) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    wire::FrameDecoder d(1024 * 1024);
    ASSERT_TRUE(d.Feed(std::span<const uint8_t>(stream.data(), cut)));
    ASSERT_TRUE(d.Feed(std::span<const uint8_t>(stream.data() + cut, stream.size() - cut)));
    std::vector<wire::Frame> frames;
    while (auto f = d.Next()) frames.push_back(std::move(*f));
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].tag, 29);
    EXPECT_EQ(frames[0].payload, big);
    EXPECT_TRUE(frames[1].payload.empty());
    EXPECT_EQ(frames[2].payload, (Bytes{1, 2, 3}));
    EXPECT_FALSE(d.mid_frame());
  }
}

// Frames whole inside a receive chunk are views of it (no copy), sharing out its
// memory between them; a frame cut across chunks gets a buffer of its own.
TEST(FrameDecoder, AChunkIsViewedNotCopied) {
  Bytes stream = wire::EncodeMessage(5, Bytes{1, 2, 3, 4});
  const Bytes second = wire::EncodeMessage(30, Bytes(40, 7));
  stream.insert(stream.end(), second.begin(), second.end());
  const size_t cut = stream.size() - 10;  // the second frame goes on in the next chunk
  wire::ReceiveChunk a = wire::ReceiveChunk::Make(256);
  wire::ReceiveChunk b = wire::ReceiveChunk::Make(256);
  std::memcpy(a.bytes.get(), stream.data(), cut);
  std::memcpy(b.bytes.get(), stream.data() + cut, stream.size() - cut);
  wire::FrameDecoder d(1024);
  ASSERT_TRUE(d.Feed(a, cut));
  EXPECT_TRUE(d.viewed_last_chunk());
  auto first = d.Next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->payload, (Bytes{1, 2, 3, 4}));
  EXPECT_GE(first->payload.data(), a.bytes.get());
  EXPECT_LT(first->payload.data(), a.bytes.get() + a.capacity);
  EXPECT_EQ(first->payload.footprint(), a.capacity);  // the only view of its chunk
  EXPECT_FALSE(d.Next());
  ASSERT_TRUE(d.Feed(b, stream.size() - cut));
  EXPECT_FALSE(d.viewed_last_chunk());  // b holds only the rest of a cut frame
  auto rest = d.Next();
  ASSERT_TRUE(rest);
  EXPECT_EQ(rest->payload, Bytes(40, 7));
  EXPECT_FALSE(rest->payload.data() >= b.bytes.get() &&
               rest->payload.data() < b.bytes.get() + b.capacity);
}

TEST(FrameDecoder, ImpossibleLengthsFailWithoutAllocating) {
  struct Case {
    const char* name;
    Bytes header;
  };
  for (const Case& c :
       {Case{"2^31-1", {0x7F, 0xFF, 0xFF, 0xFF}}, Case{"just above the limit", {0, 0, 4, 1}},
        Case{"2", {0, 0, 0, 2}}, Case{"0", {0, 0, 0, 0}}, Case{"-1", {0xFF, 0xFF, 0xFF, 0xFF}}}) {
    SCOPED_TRACE(c.name);
    wire::FrameDecoder d(1024);
    EXPECT_FALSE(d.Feed(c.header));
    EXPECT_TRUE(d.failed());
    EXPECT_FALSE(d.Feed(Bytes{0, 0, 0, 3, 0, 0, 1}));  // stays failed
  }
  wire::FrameDecoder at_limit(1024);
  EXPECT_TRUE(at_limit.Feed(Bytes{0, 0, 4, 0}));
  EXPECT_TRUE(at_limit.mid_frame());
}

// ---- Records ----------------------------------------------------------------

TEST(Records, NewRecordsSerialiseToTheirEmptySizes) {
  PayloadWriter player, battle, rankings, referrals;
  PlayerTransmiter().Serialize(player);
  BattleTransmitter().Serialize(battle);
  RankingsTransmitter().Serialize(rankings);
  ReferralsTransmitter().Serialize(referrals);
  EXPECT_EQ(player.bytes().size(), 128u);
  EXPECT_EQ(battle.bytes(), Bytes(12, 0));
  EXPECT_EQ(rankings.bytes(), Bytes(4, 0));
  EXPECT_EQ(referrals.bytes(), Bytes(4, 0));
}

TEST(Records, PlayerFieldOrderOnTheWire) {
  PlayerTransmiter p;
  p.Id = 7;
  p.name = "n";
  p.VMQbalance = 1.0;
  p.herocoin_balance = -1;
  PayloadWriter w;
  p.Serialize(w);
  const Bytes& b = w.bytes();
  ASSERT_EQ(b.size(), 130u);
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 10), (Bytes{0, 0, 0, 7, 0, 0, 0, 2, 'n', 0}));
  // After Id, three strings and 18 int32s, the referrer, then the double.
  const size_t vmq = 4 + 6 + 4 + 4 + 18 * 4 + 4;
  EXPECT_EQ(Bytes(b.begin() + vmq, b.begin() + vmq + 8), (Bytes{0x3F, 0xF0, 0, 0, 0, 0, 0, 0}));
  // The last int32 before the three empty arrays.
  EXPECT_EQ(Bytes(b.end() - 16, b.end() - 12), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(Records, RoundTripIncludingEmptyStringsInArrays) {
  PlayerTransmiter p;
  p.Id = 42;
  p.name = "Ann";
  p.email = "";
  p.started = "2026-12-22";
  p.char1 = 1, p.char2 = -2, p.char3 = 3, p.power1 = 4, p.power2 = 5, p.power3 = 6, p.apoints = 7;
  p.pl_power = 8, p.pl_rating = 9, p.op_id = 10, p.seasonscout = 11, p.lifetimescout = 12;
  p.energy_stored = 13, p.energy_capacity = 14, p.energy_boost = 15, p.energy_boost2 = 16;
  p.energy_singles = 17, p.energy_tens = 18, p.referrer = "ref", p.VMQbalance = 3.25, p.hash = "h";
  p.tower_started = 19, p.tower_stage = 20, p.herocoin_balance = 21;
  p.Characters = {"", "a", ""};
  p.seasonData = {""};
  p.starting_characters = {"x", "", "y"};
  PayloadWriter w;
  p.Serialize(w);
  PlayerTransmiter back;
  PayloadReader r(w.bytes());
  ASSERT_TRUE(back.Deserialize(r));
  EXPECT_TRUE(back == p);
  EXPECT_EQ(r.remaining(), 0u);

  BattleTransmitter b;
  b.fightData = {"", ""};
  b.resultsData = {"r"};
  b.startData = {};
  PayloadWriter bw;
  b.Serialize(bw);
  BattleTransmitter bb;
  PayloadReader br(bw.bytes());
  ASSERT_TRUE(bb.Deserialize(br));
  EXPECT_TRUE(bb == b);

  RankingsTransmitter rk;
  rk.rankingsData = {"1#a", "", "3#c"};
  ReferralsTransmitter rf;
  rf.Referrals = {""};
  PayloadWriter kw, fw;
  rk.Serialize(kw);
  rf.Serialize(fw);
  RankingsTransmitter rk2;
  ReferralsTransmitter rf2;
  PayloadReader kr(kw.bytes()), fr(fw.bytes());
  ASSERT_TRUE(rk2.Deserialize(kr));
  ASSERT_TRUE(rf2.Deserialize(fr));
  EXPECT_EQ(rk2.rankingsData, rk.rankingsData);
  EXPECT_EQ(rf2.Referrals, rf.Referrals);
}

TEST(Records, ShortPayloadKeepsFieldsReadBeforeTheFailure) {
  PayloadWriter w;
  w.WriteInt32(5).WriteString("Bo").WriteInt32(0);  // Id, name, an empty email; nothing after
  PlayerTransmiter p;
  p.email = "old";
  p.started = "kept";
  PayloadReader r(w.bytes());
  EXPECT_FALSE(p.Deserialize(r));
  EXPECT_EQ(p.Id, 5);
  EXPECT_EQ(p.name, "Bo");
  EXPECT_EQ(p.email, "");        // the count 0 is a complete empty string
  EXPECT_EQ(p.started, "kept");  // the first field that could not be read
  EXPECT_EQ(p.char1, 0);
}

TEST(Records, DisposeMarksDisposedOnly) {
  BattleTransmitter b;
  b.fightData = {"f"};
  EXPECT_FALSE(b.is_disposed());
  b.Dispose();
  EXPECT_TRUE(b.is_disposed());
  EXPECT_EQ(b.fightData, std::vector<std::string>{"f"});
}

TEST(RewardReceipt, ReadsBackWhatItWritesAndRefusesWhatIsNoReceipt) {
  std::array<uint8_t, 64> signature{};
  for (size_t i = 0; i < signature.size(); ++i) signature[i] = static_cast<uint8_t>(i * 7);
  const std::string payload = RewardReceiptPayload("a1b2", "42", "audio", 1797933600);
  EXPECT_EQ(payload, "pdr1|a1b2|42|audio|1797933600");
  const std::string receipt = FormatRewardReceipt(payload, signature);
  auto read = ParseRewardReceipt(receipt);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->award, "a1b2");
  EXPECT_EQ(read->player, "42");
  EXPECT_EQ(read->kind, "audio");
  EXPECT_EQ(read->time, 1797933600);
  EXPECT_EQ(read->signature, signature);
  const std::string hex = receipt.substr(receipt.rfind('|') + 1);
  const std::string not_receipts[] = {
      "",
      "pdr2|a1b2|42|audio|1797933600|" + hex,
      "pdr1|a b|42|audio|1797933600|" + hex,
      "pdr1|a1b2|-42|audio|1797933600|" + hex,
      "pdr1|a1b2|42|banner|1797933600|" + hex,
      "pdr1|a1b2|42|audio|soon|" + hex,
      "pdr1|a1b2|42|audio|1797933600|" + hex.substr(2),
      "pdr1|a1b2|42|audio|1797933600|" + hex + "|more",
      "pdr1|a1b2|42|audio|1797933600|" + std::string(127, 'a') + "G",
      "pdr1|a1b2|42|audio|1797933600|" + std::string(128, 'A'),
      receipt + std::string(300, '0'),
  };
  for (const std::string& text : not_receipts) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ParseRewardReceipt(text));
  }
}

TEST(Form, DecodesFieldsInOrder) {
  struct Case {
    const char* what;
    std::string_view body;
    Form want;
  } const cases[] = {
      {"two fields", "email=a%40b.c&password=p+w", {{"email", "a@b.c"}, {"password", "p w"}}},
      {"empty pieces skipped", "&a=1&&b=&", {{"a", "1"}, {"b", ""}}},
      {"name without '='", "flag&x=%3D%26", {{"flag", ""}, {"x", "=&"}}},
      {"only the first '=' splits", "k=v=w", {{"k", "v=w"}}},
      {"a name may repeat", "k=1&k=2", {{"k", "1"}, {"k", "2"}}},
      {"empty body", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(DecodeForm(c.body), c.want);
  }
}

TEST(Form, DecodingUndoesEncoding) {
  const Form form{{"message", "hi & bye; 100% | #1 = ok"}, {"", ""}, {"name", "\xc3\xa9\n+"}};
  EXPECT_EQ(DecodeForm(EncodeForm(form)), form);
}

TEST(AwardId, OneRuleForTheOutboxFileAndTheBackEnd) {
  struct Case {
    std::string_view name;
    std::string id;
    bool accepted;
  } cases[] = {
      {"what the client makes", "0123456789abcdef0123456789abcdef", true},
      {"the client's fallback", "t18f2c3n7", true},
      {"capitals, '-' and '_' (older and other clients)", "Award-01_x", true},
      {"the longest", std::string(kMaxAwardIdBytes, 'a'), true},
      {"empty", "", false},
      {"one too long", std::string(kMaxAwardIdBytes + 1, 'a'), false},
      {"a space", "BAD ID", false},
      {"a separator of the replies", "ab|cd", false},
      {"a byte above ASCII", "caf\xC3\xA9", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsAwardId(c.id), c.accepted);
  }
}

}  // namespace
}  // namespace pd::wire
