// The built program under a script: its exit codes for a script that cannot be
// read and for one whose check fails, the same script in the window (SDL's
// dummy video driver), and the modes of the files it leaves in the data folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>

#include "support/harness.h"
#include "support/program_run.h"

namespace pd::app {
namespace {

using pd::testing::ProgramRun;
using pd::testing::RunProgram;

// Tells two exit codes apart: 2 for a script that cannot be read, here a click without a name, and
// 1 for a script that runs but whose check fails. Each run has its own data folder, so nothing the
// first leaves can affect the second.
TEST(Program, ScriptErrorsAndFailuresHaveTheirExitCodes) {
  auto dir = pd::testing::MakeTempDir("prizedraw-app-codes");
  // The stream is a temporary, closed at the end of the statement, so the whole script is on disk
  // before the program starts.
  std::ofstream(dir / "bad.script") << "expect scene Titlescreen\nclick\n";
  std::ofstream(dir / "fails.script") << "expect scene Main\n";
  ProgramRun bad = RunProgram(PRIZEDRAW_PROGRAM,
                              {"--headless", "--script", (dir / "bad.script").string(),
                               "--data-dir", (dir / "d1").string()},
                              dir / "bad.log", std::chrono::seconds(60));
  EXPECT_EQ(bad.exit_code, 2) << bad.output;
  // Script lines are counted from one: the bare click is the second line.
  EXPECT_NE(bad.output.find("line 2: click needs exactly one element name"), std::string::npos)
      << bad.output;
  ProgramRun fails = RunProgram(PRIZEDRAW_PROGRAM,
                                {"--headless", "--script", (dir / "fails.script").string(),
                                 "--data-dir", (dir / "d2").string()},
                                dir / "fails.log", std::chrono::seconds(60));
  EXPECT_EQ(fails.exit_code, 1) << fails.output;
  EXPECT_NE(fails.output.find("line 1: expected scene 'Main', the scene is 'Titlescreen'"),
            std::string::npos)
      << fails.output;
  std::filesystem::remove_all(dir);
}

TEST(Program, AScriptRunsInTheWindowWhichStaysOpenOnlyWhenItPasses) {
  auto dir = pd::testing::MakeTempDir("prizedraw-app-window-script");
  std::ofstream(dir / "passes.script") << "type LoginField_email window@prizedraw.test\n"
                                          "expect LoginField_email text window@prizedraw.test\n"
                                          "wait 3 frames\n";
  std::ofstream(dir / "fails.script") << "wait 2 frames\nexpect scene Main\n";
  // SDL's dummy drivers need neither a display nor a sound device, so the windowed mode runs on a
  // headless machine too.
  const std::vector<std::string> env = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"};
  // RunProgram waits for the program to end, so this also shows that a failed script closes the
  // window by itself.
  ProgramRun fails =
      RunProgram(PRIZEDRAW_PROGRAM,
                 {"--script", (dir / "fails.script").string(), "--data-dir", (dir / "d1").string()},
                 dir / "fails.log", std::chrono::seconds(60), env);
  EXPECT_EQ(fails.exit_code, 1) << fails.output;
  EXPECT_NE(fails.output.find("line 2: expected scene 'Main'"), std::string::npos) << fails.output;
  EXPECT_NE(fails.output.find("script FAILED"), std::string::npos) << fails.output;
  {
    // This script passes and the window stays open, so the program is started without waiting for
    // its exit and its output is watched instead.
    pd::testing::RunningProgram window(
        PRIZEDRAW_PROGRAM,
        {"--script", (dir / "passes.script").string(), "--data-dir", (dir / "d2").string()},
        dir / "passes.log", env);
    ASSERT_TRUE(window.started());
    EXPECT_TRUE(window.WaitForOutput("script passed", std::chrono::seconds(60))) << window.output();
    // Still open after the script: a player (or a probe) goes on from there.
    EXPECT_FALSE(window.WaitForOutput("script FAILED", std::chrono::milliseconds(300)));
    // The program has to be told to stop, and must then still end with exit code 0.
    EXPECT_EQ(window.Stop(), 0) << window.output();
  }
  std::filesystem::remove_all(dir);
}

TEST(Program, TheDataFolderTheLogTheStoresAndScreenshotsAreTheUsersAlone) {
  auto dir = pd::testing::MakeTempDir("prizedraw-app-modes");
  // Neither folder exists yet, so the modes of both are the program's doing; the table below
  // checks each.
  const auto data = dir / "data" / "inner";  // made by the program, parents too
  // These steps fill in the sign-in form with the toggle on and take a screenshot, after which the
  // table below expects the preferences, the secure store and the image to exist.
  std::ofstream(dir / "modes.script") << "type LoginField_email modes@prizedraw.test\n"
                                         "type LoginField_password not-sent\n"
                                         "click RememberToggle\n"
                                         "click LoginButton\n"
                                         "wait 10 frames\n"
                                         "screenshot "
                                      << (dir / "shot.png").string() << "\n";
  // The child process inherits this umask. A fixed value keeps a stricter one on the developer's
  // machine from hiding a file that the program creates too open.
  const mode_t umask_before = ::umask(022);  // the usual one, which would give 0755 and 0644
  // Both servers are loopback addresses, so the sign-in attempt does not leave the machine. The
  // empty bus address keeps the program off the desktop's session bus.
  ProgramRun run = RunProgram(
      PRIZEDRAW_PROGRAM,
      {"--headless", "--script", (dir / "modes.script").string(), "--data-dir", data.string(),
       "--web-url", "https://127.0.0.133:9", "--game-server", "127.0.0.133"},
      dir / "modes.log", std::chrono::seconds(60), {"DBUS_SESSION_BUS_ADDRESS="});
  ::umask(umask_before);
  // Checked only after the umask is restored, since a failed assertion returns at once and would
  // leave the changed mask to later tests.
  ASSERT_EQ(run.exit_code, 0) << run.output;
  struct Case {
    const char* what;
    std::filesystem::path path;
    unsigned mode;
  };
  const Case cases[] = {
      {"data folder", data, 0700},
      {"the folder made above it", dir / "data", 0700},
      {"log", data / "prizedraw.log", 0600},
      {"preferences", data / "prefs.json", 0600},
      {"secure store", data / "secure.dat", 0600},
      {"secure store key (no keyring here)", data / "secure.key", 0600},
      {"screenshot", dir / "shot.png", 0600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    struct stat st {};
    ASSERT_EQ(::stat(c.path.c_str(), &st), 0) << c.path;
    // The mask drops the file type bits and keeps the permissions together with setuid, setgid and
    // sticky, so an unexpected special bit fails as well.
    EXPECT_EQ(st.st_mode & 07777, c.mode) << std::oct << (st.st_mode & 07777);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace pd::app
