// The engine layer's log: standard error plus a rotating file in the log folder.
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "platform/log.h"
#include "support/harness.h"

namespace pd::platform {
namespace {

TEST(Logging, WarningsReachTheLogFileAndASecondInitIsHarmless) {
  auto previous = spdlog::default_logger();
  auto dir = testing::MakeTempDir("pd-log");
  EXPECT_TRUE(InitLogging(dir / "data"));
  EXPECT_TRUE(InitLogging(dir / "data"));
  spdlog::warn("preference file damaged: test line");
  spdlog::default_logger()->flush();
  spdlog::set_default_logger(previous);
  std::string log = testing::ReadFileText(dir / "data" / "prizedraw.log");
  EXPECT_NE(log.find("preference file damaged: test line"), std::string::npos) << log;

  // A log that an earlier build left readable by others is narrowed.
  ::chmod((dir / "data" / "prizedraw.log").c_str(), 0644);
  EXPECT_TRUE(InitLogging(dir / "data"));
  spdlog::set_default_logger(previous);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "data" / "prizedraw.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(testing::ReadFileText(dir / "data" / "prizedraw.log").find("test line"),
            std::string::npos);

  // A data folder that cannot be made leaves standard error only.
  std::ofstream(dir / "file") << "x";
  EXPECT_FALSE(InitLogging(dir / "file" / "sub"));
  spdlog::set_default_logger(previous);
  std::filesystem::remove_all(dir);
}

// The file never grows past its bound: at the bound it becomes prizedraw.1.log,
// the earlier ones move down, and only kLogFilesKept of them stay, each the
// user's alone.
TEST(Logging, TheFileRotatesAtItsBoundAndKeepsAFewEarlierFiles) {
  auto previous = spdlog::default_logger();
  auto dir = testing::MakeTempDir("pd-log-rotate");
  constexpr size_t kBound = 4096;
  ASSERT_TRUE(InitLogging(dir, kBound));
  const std::string line(100, 'x');
  for (int i = 0; i < 400; ++i) spdlog::info("line {} {}", i, line);  // about 50 KiB
  spdlog::info("the last line");
  spdlog::default_logger()->flush();
  spdlog::set_default_logger(previous);

  struct Case {
    const char* name;
    bool present;
  };
  const Case cases[] = {{"prizedraw.log", true},
                        {"prizedraw.1.log", true},
                        {"prizedraw.2.log", true},
                        {"prizedraw.3.log", true},
                        {"prizedraw.4.log", false}};
  static_assert(kLogFilesKept == 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = dir / c.name;
    ASSERT_EQ(std::filesystem::exists(file), c.present);
    if (!c.present) continue;
    EXPECT_LE(std::filesystem::file_size(file), kBound);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  EXPECT_NE(testing::ReadFileText(dir / "prizedraw.log").find("the last line"), std::string::npos);
  EXPECT_EQ(testing::ReadFileText(dir / "prizedraw.1.log").find("the last line"),
            std::string::npos);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace pd::platform
