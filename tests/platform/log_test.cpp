// The engine layer's log: standard error plus a file in the data folder.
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

}  // namespace
}  // namespace pd::platform
