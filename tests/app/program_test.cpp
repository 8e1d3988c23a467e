// The built program, headless under a script: its exit codes for a script that
// cannot be read and for one whose check fails.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "support/harness.h"
#include "support/program_run.h"

namespace pd::app {
namespace {

using pd::testing::ProgramRun;
using pd::testing::RunProgram;

TEST(Program, ScriptErrorsAndFailuresHaveTheirExitCodes) {
  auto dir = pd::testing::MakeTempDir("prizedraw-app-codes");
  std::ofstream(dir / "bad.script") << "expect scene Titlescreen\nclick\n";
  std::ofstream(dir / "fails.script") << "expect scene Main\n";
  ProgramRun bad = RunProgram(PRIZEDRAW_PROGRAM,
                              {"--headless", "--script", (dir / "bad.script").string(), "--data-dir",
                               (dir / "d1").string()},
                              dir / "bad.log", std::chrono::seconds(60));
  EXPECT_EQ(bad.exit_code, 2) << bad.output;
  EXPECT_NE(bad.output.find("line 2: click needs exactly one element name"), std::string::npos) << bad.output;
  ProgramRun fails = RunProgram(PRIZEDRAW_PROGRAM,
                                {"--headless", "--script", (dir / "fails.script").string(), "--data-dir",
                                 (dir / "d2").string()},
                                dir / "fails.log", std::chrono::seconds(60));
  EXPECT_EQ(fails.exit_code, 1) << fails.output;
  EXPECT_NE(fails.output.find("line 1: expected scene 'Main', the scene is 'Titlescreen'"), std::string::npos)
      << fails.output;
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace pd::app
