// The preference store: typed values, atomic saves off the main thread,
// damaged-file recovery.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/preferences.h"
#include "support/harness.h"
#include "support/log_capture.h"

namespace pd::platform {
namespace {

namespace fs = std::filesystem;

using testing::LogCapture;
using testing::ReadFileText;

class PreferencesTest : public ::testing::Test {
 protected:
  void TearDown() override { fs::remove_all(dir_); }
  // Temporary files of interrupted saves next to the store.
  size_t Temporaries() const {
    size_t n = 0;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      n += entry.path().filename().string().rfind("prefs.json.tmp-", 0) == 0;
    }
    return n;
  }
  fs::path dir_ = testing::MakeTempDir("pd-prefs");
  fs::path file_ = dir_ / "prefs.json";
};

TEST_F(PreferencesTest, ValuesKeepTheirTypeAcrossSaveAndLoad) {
  {
    Preferences p(file_);
    p.SetInt("savedMusic", 1);
    p.SetInt("sudoku_easy7", -2147483647 - 1);
    p.SetFloat("volume", 0.35f);
    p.SetString("savedEmail", "a&b=c+d%e ü@example.com");
    p.SetString("empty", "");
    ASSERT_TRUE(p.Save());
  }
  Preferences p(file_);
  EXPECT_EQ(p.GetInt("savedMusic"), 1);
  EXPECT_EQ(p.GetInt("sudoku_easy7"), -2147483647 - 1);
  EXPECT_FLOAT_EQ(p.GetFloat("volume"), 0.35f);
  EXPECT_EQ(p.GetString("savedEmail"), "a&b=c+d%e ü@example.com");
  EXPECT_TRUE(p.HasKey("empty"));
  // A value read as another type gives the fallback, not a conversion.
  EXPECT_EQ(p.GetInt("savedEmail", 9), 9);
  EXPECT_EQ(p.GetString("savedMusic", "x"), "x");
  EXPECT_FLOAT_EQ(p.GetFloat("savedMusic", 2.5f), 2.5f);
  p.DeleteKey("savedMusic");
  EXPECT_FALSE(p.HasKey("savedMusic"));
  EXPECT_EQ(p.GetInt("savedMusic", 7), 7);
}

TEST_F(PreferencesTest, ASaveInterruptedBeforeTheRenameLeavesTheOldFile) {
  {
    Preferences p(file_);
    p.SetString("savedEmail", "old@example.com");
    ASSERT_TRUE(p.Save());
  }
  const std::string before = ReadFileText(file_);
  {
    Preferences p(file_);
    p.SetString("savedEmail", "new@example.com");
    p.SetInt("eulaconfirm", 1);
    p.set_fail_before_rename_for_test(true);
    (void)p.Save();
  }
  EXPECT_EQ(ReadFileText(file_), before);
  EXPECT_EQ(Temporaries(), 1u);
  Preferences reread(file_);
  EXPECT_EQ(reread.GetString("savedEmail"), "old@example.com");
  EXPECT_FALSE(reread.HasKey("eulaconfirm"));
  EXPECT_FALSE(fs::exists(dir_ / "prefs.json.damaged"));
  // The load removed what the interrupted save left.
  EXPECT_EQ(Temporaries(), 0u);
}

// The store as a killed process left it: every value and the generation that
// wrote them, which a whole snapshot has all equal.
struct Snapshot {
  bool whole = false;
  int generation = -1;
};

Snapshot ReadSnapshot(const fs::path& file, int keys) {
  auto doc = nlohmann::json::parse(ReadFileText(file), nullptr, false);
  Snapshot s;
  if (doc.is_discarded() || !doc.contains("int") || !doc["int"].contains("generation")) return s;
  s.generation = doc["int"]["generation"].get<int>();
  s.whole = static_cast<int>(doc["int"].size()) == keys + 1;
  for (const auto& [key, value] : doc["int"].items())
    s.whole = s.whole && value.get<int>() == s.generation;
  return s;
}

TEST_F(PreferencesTest, AProcessKilledDuringABurstOfSavesLeavesTheOldOrANewerWholeFile) {
  constexpr int kKeys = 243;
  auto key = [](int i) { return "sudoku_easy" + std::to_string(i); };
  {
    Preferences p(file_);
    for (int i = 0; i < kKeys; ++i) p.SetInt(key(i), 0);
    p.SetInt("generation", 0);
    (void)p.Save();
  }
  std::mt19937 random(7);
  int last = 0;
  bool any_left_behind = false;
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Saves as fast as it can, each snapshot with every value moved on, until
      // it is killed (or, if the test has gone, for two seconds at most).
      Preferences p(file_);
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
      for (int n = p.GetInt("generation") + 1; std::chrono::steady_clock::now() < until; ++n) {
        for (int i = 0; i < kKeys; ++i) p.SetInt(key(i), n);
        p.SetInt("generation", n);
        (void)p.Save();
      }
      ::_exit(0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(3 + random() % 25));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    any_left_behind = any_left_behind || Temporaries() > 0;

    Snapshot s = ReadSnapshot(file_, kKeys);
    EXPECT_TRUE(s.whole) << ReadFileText(file_).substr(0, 200);
    EXPECT_GE(s.generation, last);  // the old file or a newer one
    last = s.generation;
    Preferences reread(file_);
    EXPECT_EQ(reread.GetInt("generation", -1), s.generation);
    EXPECT_EQ(Temporaries(), 0u);
  }
  EXPECT_GT(last, 0) << "no save reached the disk";
  std::cout << "killed children left temporary files behind: " << (any_left_behind ? "yes" : "no")
            << "\n";
}

TEST_F(PreferencesTest, ABurstOfSavesEndsWithTheNewestValuesAndAPauseFlushesThem) {
  {
    Preferences p(file_);
    for (int i = 0; i < 81; ++i) {
      p.SetInt("sudoku_hard" + std::to_string(i), i);
      (void)p.Save();
    }
  }  // the store flushes as it goes
  Preferences p(file_);
  EXPECT_EQ(p.GetInt("sudoku_hard80"), 80);
  EXPECT_EQ(Temporaries(), 0u);

  // The engine's pause waits for the writer: the file holds the value at once.
  testing::HarnessOptions options;
  options.data_dir = dir_;
  testing::Harness h(options);
  h.engine().prefs().SetString("savedEmail", "paused@example.com");
  (void)h.engine().prefs().Save();
  h.engine().SetPaused(true);
  EXPECT_NE(ReadFileText(h.engine().prefs().file()).find("paused@example.com"), std::string::npos);
}

TEST_F(PreferencesTest, ADamagedFileIsSetAsideLoggedAndTheStoreStartsEmpty) {
  struct Case {
    const char* name;
    std::string content;
  };
  const Case cases[] = {
      {"truncated", R"({"format":1,"int":{"savedMusic":1)"},    {"empty file", ""},
      {"binary noise", std::string("\x00\xff\x13garbage", 10)}, {"not an object", "[1,2,3]"},
      {"wrong section shape", R"({"format":1,"int":[1]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    std::ofstream(file_, std::ios::binary) << c.content;
    LogCapture log;
    Preferences p(file_);
    EXPECT_FALSE(p.HasKey("savedMusic"));
    EXPECT_FALSE(fs::exists(file_));
    ASSERT_TRUE(fs::exists(dir_ / "prefs.json.damaged"));
    EXPECT_EQ(ReadFileText(dir_ / "prefs.json.damaged"), c.content);
    EXPECT_NE(log.text().find("damaged"), std::string::npos) << log.text();
    // The store works on: a new save makes a good file again.
    p.SetInt("savedMusic", 0);
    ASSERT_TRUE(p.Save());
    ASSERT_TRUE(p.Flush());
    EXPECT_EQ(Preferences(file_).GetInt("savedMusic", 5), 0);
  }
}

// A file that is there but cannot be read is not a first run: it is reported and
// set aside like a damaged one, so a later save does not silently replace it.
TEST_F(PreferencesTest, AFileThatCannotBeReadIsReportedAndSetAside) {
  fs::create_directories(file_ / "not-a-file");
  LogCapture log;
  Preferences p(file_);
  EXPECT_NE(log.text().find("damaged"), std::string::npos) << log.text();
  EXPECT_TRUE(fs::is_directory(dir_ / "prefs.json.damaged" / "not-a-file"));
  p.SetInt("savedMusic", 0);
  ASSERT_TRUE(p.Save());
  ASSERT_TRUE(p.Flush());
  EXPECT_EQ(Preferences(file_).GetInt("savedMusic", 5), 0);
}

TEST_F(PreferencesTest, ASecondDamagedFileDoesNotOverwriteTheFirst) {
  std::ofstream(file_) << "first damage";
  Preferences{file_};
  std::ofstream(file_) << "second damage";
  Preferences{file_};
  EXPECT_EQ(ReadFileText(dir_ / "prefs.json.damaged"), "first damage");
  int kept = 0;
  for (const auto& entry : fs::directory_iterator(dir_)) {
    if (entry.path().filename().string().rfind("prefs.json.damaged-", 0) == 0) {
      ++kept;
      EXPECT_EQ(ReadFileText(entry.path()), "second damage");
    }
  }
  EXPECT_EQ(kept, 1);
}

// An int that the file holds outside int's range is dropped, not wrapped.
TEST_F(PreferencesTest, IntsOutsideTheRangeAreDropped) {
  std::ofstream(file_)
      << R"({"format":1,"int":{"ok":5,"low":-2147483648,"high":2147483647,)"
      << R"("over":2147483648,"under":-2147483649,"u64":18446744073709551615,"half":1.5}})";
  Preferences p(file_);
  struct Case {
    const char* key;
    bool kept;
    int value;
  } const cases[] = {
      {"ok", true, 5},
      {"low", true, -2147483647 - 1},
      {"high", true, 2147483647},
      {"over", false, 0},
      {"under", false, 0},
      {"u64", false, 0},
      {"half", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(p.HasKey(c.key), c.kept);
    EXPECT_EQ(p.GetInt(c.key, 0), c.value);
  }
}

TEST_F(PreferencesTest, SaveCreatesAMissingFolderAndReportsAFailedWrite) {
  Preferences nested(dir_ / "a" / "b" / "prefs.json");
  nested.SetInt("k", 3);
  EXPECT_TRUE(nested.Save());
  EXPECT_TRUE(nested.Flush());
  EXPECT_EQ(Preferences(dir_ / "a" / "b" / "prefs.json").GetInt("k"), 3);

  std::ofstream(dir_ / "blocker") << "a file where a folder should be";
  Preferences blocked(dir_ / "blocker" / "prefs.json");
  blocked.SetInt("k", 4);
  EXPECT_TRUE(blocked.Save());  // handed over; the writer finds out
  Result<void> flushed = blocked.Flush();
  ASSERT_FALSE(flushed.ok());
  EXPECT_NE(flushed.error().message.find("preferences not saved: "), std::string::npos)
      << flushed.error().message;
  Result<void> next = blocked.Save();  // and the next save says so, with the reason
  ASSERT_FALSE(next.ok());
  EXPECT_EQ(next.error().message, flushed.error().message);
  EXPECT_EQ(blocked.GetInt("k"), 4);  // kept in memory
}

}  // namespace
}  // namespace pd::platform
