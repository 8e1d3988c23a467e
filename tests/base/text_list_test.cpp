// The one-buffer text list: it reads like the vector of strings it replaces, and
// its copies, moves and appends keep every text intact.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "base/text_list.h"

namespace pd {
namespace {

std::string Joined(const TextList& l) {
  std::string out;
  for (const std::string& s : l) out += s + "|";  // the views bind as strings too
  return out;
}

TEST(TextList, ReadsLikeAVectorOfStrings) {
  const std::vector<std::string> items = {"d#n#m#1", "", "second record", std::string(100, 'x')};
  TextList l = items;
  ASSERT_EQ(l.size(), 4u);
  EXPECT_EQ(l, items);
  EXPECT_EQ(l[0], "d#n#m#1");
  EXPECT_TRUE(l[1].empty());
  EXPECT_EQ(l.back().size(), 100u);
  std::string copy = l[2];
  EXPECT_EQ(copy, "second record");
  std::vector<std::string> back = l;
  EXPECT_EQ(back, items);
  EXPECT_EQ(Joined(l), "d#n#m#1||second record|" + std::string(100, 'x') + "|");
  EXPECT_EQ(std::count_if(l.begin(), l.end(), [](std::string_view s) { return s.empty(); }), 1);
  EXPECT_TRUE(TextList{}.empty());
}

TEST(TextList, CopiesMovesAndAppendsKeepEveryText) {
  struct Case {
    const char* name;
    std::function<TextList(TextList&)> make;
    std::vector<std::string> source_after;  // what the source holds afterwards
  };
  const std::vector<std::string> items = {"a", "", "bc"};
  const std::vector<Case> cases = {
      {"copy", [](TextList& s) { return TextList(s); }, items},
      {"copy assignment",
       [](TextList& s) {
         TextList t{"old"};
         t = s;
         return t;
       },
       items},
      {"move", [](TextList& s) { return TextList(std::move(s)); }, {}},
      {"move assignment",
       [](TextList& s) {
         TextList t{"old"};
         t = std::move(s);
         return t;
       },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextList source = items;
    TextList made = c.make(source);
    EXPECT_EQ(made, items);
    EXPECT_EQ(source, c.source_after);
    // Both stay usable: appends grow the buffer without losing what is there.
    for (int k = 0; k < 100; ++k) {
      made.push_back(std::to_string(k));
      source.push_back("s");
    }
    EXPECT_EQ(made.size(), 103u);
    EXPECT_EQ(made[2], "bc");
    EXPECT_EQ(made[102], "99");
    EXPECT_EQ(source.back(), "s");
  }
}

TEST(TextList, AnItemWrittenInPlaceSurvivesTheBufferGrowing) {
  TextList l;
  l.push_back("first");
  char* out = l.AppendSpace(2);
  out[0] = 'a';
  out[1] = 'b';
  out = l.AppendSpace(4096, 2);  // more room for the same item
  out[2] = 'c';
  l.CommitItem(3);
  EXPECT_EQ(l, (std::vector<std::string>{"first", "abc"}));
  EXPECT_EQ(l.text_bytes(), 8u);
}

}  // namespace
}  // namespace pd
