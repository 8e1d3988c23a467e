// An advert award killed at each point of its way, against the reference back
// end: the client (award_kill_client, a process of its own) listens to one
// advert and dies with SIGKILL at one point; the next start on the same data
// folder reports what its outbox kept. Before the award's write has put it in
// the file nothing was shown and nothing is credited; from that moment on the
// back end credits it exactly once, whichever point the kill came at.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "backend_fixture.h"
#include "platform/file_util.h"
#include "support/program_run.h"

namespace pd::devserver::testing {

namespace {

using store::Counters;

constexpr const char* kClient = PRIZEDRAW_AWARD_KILL_CLIENT;

struct Point {
  const char* name;
  int write = 0;  // 1: the award's own write, 2: its confirmation's; 0: none
  platform::WriteStep step = platform::WriteStep::kTemporaryCreated;
  bool when_credited = false;  // the client ends itself as the counters go up
  bool when_counted = false;   // the test ends it once the back end has counted it
  int credited = 1;            // what the back end holds in the end
};

using platform::WriteStep;
const Point kPoints[] = {
    {"the award's write: temporary created", 1, WriteStep::kTemporaryCreated, false, false, 0},
    {"the award's write: temporary written", 1, WriteStep::kTemporaryWritten, false, false, 0},
    {"the award's write: temporary flushed", 1, WriteStep::kTemporaryFlushed, false, false, 0},
    {"the award's write: renamed into place", 1, WriteStep::kInPlace},
    {"the award's write: folder flushed", 1, WriteStep::kFolderFlushed},
    {"credited on screen, not yet reported", 0, WriteStep::kTemporaryCreated, true},
    {"counted by the back end, not yet confirmed", 0, WriteStep::kTemporaryCreated, false, true},
    {"the confirmation's write: temporary created", 2, WriteStep::kTemporaryCreated},
    {"the confirmation's write: temporary written", 2, WriteStep::kTemporaryWritten},
    {"the confirmation's write: temporary flushed", 2, WriteStep::kTemporaryFlushed},
    {"the confirmation's write: renamed into place", 2, WriteStep::kInPlace},
    {"the confirmation's write: folder flushed", 2, WriteStep::kFolderFlushed},
    {"no kill", 0},
};

std::vector<std::string> ClientArgs(Backend& b, const Backend::Player& p,
                                    const std::filesystem::path& dir) {
  return {kClient,
          "--base",
          b.base_url(),
          "--game",
          b.address(),
          "--game-port",
          std::to_string(b.game_port()),
          "--ca",
          b.ca_file().string(),
          "--dir",
          dir.string(),
          "--email",
          p.email,
          "--id",
          std::to_string(p.id),
          "--session",
          p.session};
}

size_t OutboxTemporaries(const std::filesystem::path& dir) {
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    n += e.path().filename().string().rfind("award_outbox.json.tmp-", 0) == 0;
  return n;
}

TEST(AwardKill, AKillAtAnyPointCreditsTheAwardExactlyOnceOnceItIsKept) {
  Backend backend;  // its game server on a port the system picked, the client pointed at it
  ASSERT_TRUE(backend.ok());
  int n = 0;
  for (const Point& point : kPoints) {
    SCOPED_TRACE(point.name);
    auto player = backend.NewPlayer("Killed" + std::to_string(++n));
    std::filesystem::path dir = pd::testing::MakeTempDir("award-kill");
    const std::filesystem::path log = dir.parent_path() / (dir.filename().string() + ".log");

    std::vector<std::string> first = ClientArgs(backend, player, dir);
    first.push_back("--advert");
    if (point.write > 0) {
      first.push_back("--kill-write");
      first.push_back(std::to_string(point.write) + ":" +
                      std::to_string(static_cast<int>(point.step)));
    }
    if (point.when_credited) first.push_back("--kill-when-credited");
    // Held once credited (its report sent, the answer never taken), so the kill
    // comes between the back end's count and the confirmation however the
    // machine schedules the two processes.
    if (point.when_counted) first.push_back("--hold-when-credited");
    pid_t pid = pd::testing::StartProgram(first, log);
    ASSERT_GT(pid, 0);
    if (point.when_counted) {
      EXPECT_TRUE(pd::testing::WaitUntil(
          [&] { return backend.db().GetCounters(player.id).value().audio != 0; },
          pd::testing::kPatience, std::chrono::milliseconds(1)))
          << "the back end counted the award";
      ::kill(pid, SIGKILL);
    }
    pd::testing::ProgramRun run = pd::testing::FinishProgram(pid, log, std::chrono::seconds(60));
    const bool killed = point.write > 0 || point.when_credited || point.when_counted;
    if (killed) {
      EXPECT_EQ(run.exit_code, -1) << "the run was to die at its kill point:\n" << run.output;
      if (!point.when_counted) {
        EXPECT_NE(run.output.find("killed"), std::string::npos) << run.output;
      }
      // Nothing of an award is shown before it is in the file.
      EXPECT_EQ(run.output.find("credited") != std::string::npos,
                point.credited == 1 && point.write != 1)
          << run.output;
    } else {
      EXPECT_EQ(run.exit_code, 0) << run.output;
    }

    // The next start, on the same folder, without an advert.
    std::vector<std::string> again = ClientArgs(backend, player, dir);
    again.erase(again.begin());
    pd::testing::ProgramRun next =
        pd::testing::RunProgram(kClient, again, log, std::chrono::seconds(60));
    EXPECT_EQ(next.exit_code, 0) << next.output;
    Counters counters = backend.db().GetCounters(player.id).value();
    EXPECT_EQ(counters.audio, point.credited);
    EXPECT_EQ(counters.tickets, point.credited);
    EXPECT_EQ(OutboxTemporaries(dir), 0u) << "the next start removed what the kill left";
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    std::filesystem::remove(log, ec);
  }
}

}  // namespace
}  // namespace pd::devserver::testing
