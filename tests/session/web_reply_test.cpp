// Field, list and word replies: splitting, key lookup, numbers and URL decoding.
#include <gtest/gtest.h>

#include "session/web_reply.h"

namespace pd {

using session::GetDataValue;
using session::IsRetryOutcome;
using session::ParseInt32;
using session::Pieces;
using session::SplitListRecord;
using session::SplitRecords;

namespace {

// The key is passed with its colon and matched as plain text, so the first place it occurs wins
// even inside a longer key. In "ref_id:R77|id:5" the key "id:" is found at the end of "ref_id:"
// and gives R77, not 5. Field order in a record therefore matters when one key ends with another.
// A missing key gives nullopt, while a key with nothing after it gives an empty string.
TEST(WebReply, GetDataValueCases) {
  struct Case {
    const char* name;
    std::string record;
    std::string key;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"first field", "response:loginSuccessFul|session:ab12", "response:", "loginSuccessFul"},
      {"last field", "response:loginSuccessFul|session:ab12", "session:", "ab12"},
      {"key inside a longer key, longer first", "ref_id:R77|id:5", "id:", "R77"},
      {"short key first", "id:5|ref_id:R77", "id:", "5"},
      {"longer key itself", "id:5|ref_id:R77", "ref_id:", "R77"},
      {"geo inside boost_geo", "boost_geo:GB#3|geo:GB", "geo:", "GB#3"},
      {"empty value before a bar", "a:1|hash:|b:2", "hash:", ""},
      {"empty value at the end", "a:1|hash:", "hash:", ""},
      {"value to end of record", "maintenance:0", "maintenance:", "0"},
      {"missing key", "a:1|b:2", "id:", std::nullopt},
      {"empty record", "", "id:", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(GetDataValue(c.record, c.key), c.want);
  }
}

// What a split takes follows the pieces it keeps, not the separators it meets: a
// megabyte of separators read for its first record keeps one empty string.
TEST(WebReply, SplitKeepsWhatItIsAskedForAndNoMore) {
  struct Case {
    const char* name;
    std::string text;
    size_t keep;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"first record of three", "a|x:1;b;c", 1, {"a|x:1"}},
      {"two of three, the last one empty", "a;b;", 2, {"a", "b"}},
      {"more than there are", "a;b", 5, {"a", "b"}},
      {"none", "a;b", 0, {}},
      {"first of a megabyte of separators", std::string(1 << 20, ';'), 1, {""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = SplitRecords(c.text, c.keep);
    EXPECT_EQ(got, c.want);
    // Equal capacity and size mean that no spare room is held: asking for 5 records of "a;b" must
    // not reserve 5, and a megabyte of text must not size the result either.
    EXPECT_EQ(got.capacity(), got.size());
  }
  // Walking the pieces stores none of them and sees every one.
  const std::string separators(1 << 20, ';');
  size_t count = 0;
  // Adds 1 for each empty piece, so a skipped piece or one with text in it would both lower the
  // count. With 1048576 separators the walk has to yield 1048577 pieces.
  for (std::string_view piece : Pieces(separators, ';')) count += piece.empty();
  EXPECT_EQ(count, (1u << 20) + 1);
  std::vector<std::string> walked;
  for (std::string_view piece : Pieces("1#a#3;2#b#4;", ';')) walked.emplace_back(piece);
  EXPECT_EQ(walked, SplitRecords("1#a#3;2#b#4;"));
}

// A text with n separators gives n + 1 pieces, so a closing separator adds an empty last one and
// an empty text still gives one piece. Code that walks a list ending in ';' has to expect that
// extra empty record.
TEST(WebReply, SplitKeepsEmptyPieces) {
  EXPECT_EQ(SplitRecords("1#a#3;2#b#4;"), (std::vector<std::string>{"1#a#3", "2#b#4", ""}));
  EXPECT_EQ(SplitRecords(""), (std::vector<std::string>{""}));
  EXPECT_EQ(SplitRecords(";;"), (std::vector<std::string>{"", "", ""}));
  EXPECT_EQ(SplitListRecord("1#a#"), (std::vector<std::string>{"1", "a", ""}));
}

// Blanks, tabs and line ends around the number are dropped, then one optional sign and decimal
// digits must fill the rest. One step past the range, 2147483648, gives nullopt instead of
// wrapping to a negative number. Zero is a valid result, so a caller must test for nullopt and not
// for 0.
TEST(WebReply, ParseInt32) {
  struct Case {
    const char* text;
    std::optional<int32_t> want;
  };
  const Case cases[] = {
      {"0", 0},
      {"42", 42},
      {"-7", -7},
      {"+3", 3},
      {" 12 ", 12},
      {"\t-5\r\n", -5},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"2147483648", std::nullopt},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"1 2", std::nullopt},
      {"12a", std::nullopt},
      {"0x10", std::nullopt},
      {"1.5", std::nullopt},
  };
  for (const auto& c : cases) {
    // The quotes make the empty and blank inputs visible in a failure message.
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    EXPECT_EQ(ParseInt32(c.text), c.want);
  }
}

TEST(WebReply, UrlDecode) {
  EXPECT_EQ(wire::UrlDecode("Hello+World%21"), "Hello World!");
  EXPECT_EQ(wire::UrlDecode("a%3Bb%7Cc%23d"), "a;b|c#d");
  // Each escape yields one byte, so a character of three UTF-8 bytes needs three escapes and comes
  // back whole.
  EXPECT_EQ(wire::UrlDecode("%e2%82%ac"), "\xe2\x82\xac");
  EXPECT_EQ(wire::UrlDecode("a%2Fb%2fc"), "a/b/c");         // upper- and lower-case F
  EXPECT_EQ(wire::UrlDecode("%EF%BF%BD"), "\xef\xbf\xbd");  // U+FFFD, every byte with an F
  EXPECT_EQ(wire::UrlDecode("a%41"), "aA");                 // an escape that ends the text
  EXPECT_EQ(wire::UrlDecode("100%"), "100%");               // a lone '%' stays
  EXPECT_EQ(wire::UrlDecode("%zz%4"), "%zz%4");             // so do broken escapes
  EXPECT_EQ(wire::UrlDecode(wire::UrlEncode("name with ;|# & é")), "name with ;|# & é");
}

// The body decides, not the status: a 500 with text is taken as an answer, while a 500 without any
// asks for a retry, as a connection error does.
TEST(WebReply, RetryOutcome) {
  EXPECT_TRUE(IsRetryOutcome(platform::WebResult{true, 0, "", "refused"}));
  EXPECT_TRUE(IsRetryOutcome(platform::WebResult{false, 500, "", ""}));
  EXPECT_FALSE(IsRetryOutcome(platform::WebResult{false, 500, "response:x", ""}));
  EXPECT_FALSE(IsRetryOutcome(platform::WebResult{false, 200, "success", ""}));
}

}  // namespace
}  // namespace pd
