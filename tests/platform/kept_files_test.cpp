// The data folder's own files: an atomic write killed at each of its steps
// leaves the old or the new file whole, and the next run's open removes the
// temporary files it left; the seal that keeps the preferences and the reminders
// as the app wrote them.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "platform/desktop_notifications.h"
#include "platform/file_seal.h"
#include "platform/file_util.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "support/harness.h"
#include "support/log_capture.h"

namespace pd::platform {
namespace {

namespace fs = std::filesystem;

using testing::LogCapture;
using testing::ReadFileText;

// The kill point of the forked child: the write of `g_kill_file` at `g_kill_step`.
WriteStep g_kill_step;
// Assigned only in the forked child, whose memory is a copy, so the parent's value stays as it is
// here through every case.
const char* g_kill_file = "";

// Runs inside the writing process as its write-step hook. SIGKILL cannot be caught, so no
// destructor or exit handler gets to tidy up first. The file name is compared as well as the step
// because one Set of the secure store can write both secure.key and secure.dat.
void KillAtStep(WriteStep step, const fs::path& file) {
  if (step == g_kill_step && file.filename() == g_kill_file) ::raise(SIGKILL);
}

// Counts the names that begin with the file's own name and ".tmp-". With position 0, rfind can
// match only at the start, so "prefs.json.tmp-12-0" counts for "prefs.json" and
// "prefs.json.damaged" does not.
size_t TemporariesOf(const fs::path& dir, const std::string& name) {
  size_t n = 0;
  for (const auto& entry : fs::directory_iterator(dir))
    n += entry.path().filename().string().rfind(name + ".tmp-", 0) == 0;
  return n;
}

// Puts exact bytes in place, with no temporary and no seal. The stream object ends with the
// statement, so the file is closed and complete when this returns.
void WriteText(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// The fire time is 500000 hours, about 57 years, after the clock's epoch. Its value does not
// matter here, as no test in this group asks what is due.
LocalNotification Reminder(const std::string& title) {
  return {title, "text", "icon", "logo", UtcTime(std::chrono::hours(500000))};
}

const NotificationChannel kChannel{"daily_reminder", "Default_Channel_1", "Daily",
                                   NotificationImportance::kDefault};

// One kind of atomically written file: how a run makes its old content, how the
// write that is killed changes it, and what the next run finds.
struct Writer {
  const char* name;
  // The final name, which is also what the write hook is given and what the temporaries' names
  // start with.
  const char* file;
  // Runs in the parent with no hook set. The file has to be complete on return, because the fork
  // follows at once.
  std::function<void(const fs::path& dir)> old_content;
  // Runs in the child with the hook set. It has to carry the write through before it returns, or
  // the child exits with 3 and the case fails.
  std::function<void(const fs::path& dir)> write_new;
  // Opens the store as the next run does: "old", "new" or what else it found.
  std::function<std::string(const fs::path& dir)> next_run;
};

const Writer kWriters[] = {
    {"preferences", "prefs.json",
     [](const fs::path& dir) {
       Preferences p(dir / "prefs.json");
       p.SetString("k", "old");
       (void)p.Save();
     },
     [](const fs::path& dir) {
       Preferences p(dir / "prefs.json");
       // Flush follows Save so that the write is over, or the process killed in it, before the
       // lambda returns.
       p.SetString("k", "new");
       (void)p.Save();
       (void)p.Flush();
     },
     [](const fs::path& dir) { return Preferences(dir / "prefs.json").GetString("k", "none"); }},
    {"secure store", "secure.dat",
     [](const fs::path& dir) { (void)SecureStore(dir).Set("k", "old"); },
     [](const fs::path& dir) { (void)SecureStore(dir).Set("k", "new"); },
     [](const fs::path& dir) { return SecureStore(dir).Get("k").value_or("none"); }},
    {"secure store key", "secure.key", [](const fs::path&) {},
     [](const fs::path& dir) { (void)SecureStore(dir).Set("k", "new"); },
     [](const fs::path& dir) {
       // A key has no old or new value to compare, so its presence stands for "new". Opening the
       // store must not create the key by itself, or the steps before the rename would report
       // "new" as well.
       SecureStore opened(dir);
       return std::string(fs::exists(dir / "secure.key") ? "new" : "old");
     }},
    {"reminders", "notifications.json",
     [](const fs::path& dir) {
       DesktopNotificationScheduler s(dir / "notifications.json");
       s.RegisterChannel(kChannel);
       s.Schedule(Reminder("old"), kChannel.id);
     },
     [](const fs::path& dir) {
       // No channel is registered here: Schedule relies on the one that old_content left in the
       // file.
       DesktopNotificationScheduler s(dir / "notifications.json");
       s.Schedule(Reminder("new"), kChannel.id);
       (void)s.Flush();
     },
     [](const fs::path& dir) {
       DesktopNotificationScheduler s(dir / "notifications.json");
       std::string titles;
       for (const auto& e : s.entries())
         titles += (titles.empty() ? "" : ",") + e.notification.title;
       // Scheduling adds to what was loaded, so the new file holds both reminders and "old,new"
       // means the write took effect. Other titles are returned as found, so that a failed
       // comparison shows them.
       return titles == "old" ? std::string("old") : titles == "old,new" ? "new" : titles;
     }},
};

// Each pair of writer and step gets a fresh folder and a child of its own. The parent makes the
// old content, the child dies in the middle of the write, and the parent then opens the store as
// the next run would.
TEST(KeptFiles, AWriteKilledAtEachStepLeavesAWholeFileAndTheNextRunRemovesItsTemporaries) {
  const struct {
    WriteStep step;
    const char* name;
    bool new_content;  // the new content has its name from this step on
  } steps[] = {{WriteStep::kTemporaryCreated, "temporary created", false},
               {WriteStep::kTemporaryWritten, "temporary written", false},
               {WriteStep::kTemporaryFlushed, "temporary flushed", false},
               {WriteStep::kInPlace, "renamed into place", true},
               {WriteStep::kFolderFlushed, "folder flushed", true}};
  for (const Writer& w : kWriters) {
    for (const auto& s : steps) {
      SCOPED_TRACE(std::string(w.name) + ", killed with the " + s.name);
      fs::path dir = testing::MakeTempDir("pd-kept");
      w.old_content(dir);
      // The stores of old_content are gone by now. That matters because fork copies only the
      // calling thread, so a store with a writer thread could not be carried over; the child opens
      // its own.
      pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        g_kill_step = s.step;
        g_kill_file = w.file;
        // Set in the child alone, so the parent's next_run opens and writes without being killed.
        SetWriteStepHookForTest(&KillAtStep);
        w.write_new(dir);
        ::_exit(3);  // the kill point was never reached
      }
      int status = 0;
      // Waiting also reaps the child. Until then its pid still exists, and its temporaries could
      // pass for those of a running writer.
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      // Tells a real kill from a child that ran to the end and left with exit code 3.
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
          << "the write reached no such step (exit " << WEXITSTATUS(status) << ")";
      // Has to be looked at before next_run, which removes the temporaries. Once the file is
      // renamed into place no leftover is required, so nothing is expected then.
      if (!s.new_content) {
        EXPECT_GT(TemporariesOf(dir, w.file), 0u) << "a temporary was left";
      }
      EXPECT_EQ(w.next_run(dir), s.new_content ? "new" : "old");
      EXPECT_EQ(TemporariesOf(dir, w.file), 0u) << "the next run removed what the kill left";
      fs::remove_all(dir);
    }
  }
}

TEST(KeptFiles, ATemporaryOfAWriterStillRunningIsLeftAlone) {
  fs::path dir = testing::MakeTempDir("pd-kept");
  // The parent's own pid stands for a live writer: only a dead one's go.
  WriteText(dir / ("prefs.json.tmp-" + std::to_string(::getppid()) + "-0"), "{}");
  // Linux gives out pids up to 4194304 at most, so 999999999 cannot belong to a running process.
  // Of the two files only this one may go.
  WriteText(dir / "prefs.json.tmp-999999999-0", "{}");
  Preferences opened(dir / "prefs.json");
  EXPECT_EQ(TemporariesOf(dir, "prefs.json"), 1u);
  EXPECT_TRUE(fs::exists(dir / ("prefs.json.tmp-" + std::to_string(::getppid()) + "-0")));
  fs::remove_all(dir);
}

// ---- the seal ------------------------------------------------------------------

class SealTest : public ::testing::Test {
 protected:
  void TearDown() override { fs::remove_all(dir_); }
  // Takes the seal from whatever secure_ is now, so replacing secure_ gives the seals of a next
  // run. On failure the test is marked failed and null is returned, which Preferences takes as no
  // seal.
  std::shared_ptr<FileSeal> Seal() {
    auto seal = secure_->MakeFileSeal();
    EXPECT_TRUE(seal.ok());
    return seal.ok() ? std::move(seal).value() : nullptr;
  }
  // With a null seal the file is plain JSON. The store is gone on return, so callers may read or
  // edit the file straight away.
  void WritePrefs(const std::string& value, std::shared_ptr<FileSeal> seal) {
    Preferences p(prefs_, std::move(seal));
    p.SetString("savedEmail", value);
    (void)p.Save();
  }
  // Opening the store is what checks the seal. "(none)" is the fallback for a missing key, so it
  // shows that nothing was loaded.
  std::string ReadPrefs(std::shared_ptr<FileSeal> seal) {
    return Preferences(prefs_, std::move(seal)).GetString("savedEmail", "(none)");
  }

  // Members are initialised in the order declared, and both prefs_ and secure_ are built from
  // dir_, so it has to stay first.
  fs::path dir_ = testing::MakeTempDir("pd-seal");
  fs::path prefs_ = dir_ / "prefs.json";
  std::unique_ptr<SecureStore> secure_ = std::make_unique<SecureStore>(dir_);
};

TEST_F(SealTest, ASealedFileReadsBackAndAnEditedOneIsSetAside) {
  WritePrefs("ann@example.com", Seal());
  const std::string text = ReadFileText(prefs_);
  ASSERT_EQ(text.rfind("pdseal1 ", 0), 0u) << "the seal line comes first";
  EXPECT_EQ(ReadPrefs(Seal()), "ann@example.com");

  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"a value edited",
       [&] {
         std::string t = text;
         // The replacement has the same length, so only the content differs and not the size.
         t.replace(t.find("ann@"), 4, "bob@");
         return t;
       }()},
      {"the seal line's MAC edited",
       [&] {
         std::string t = text;
         // The prefix "pdseal1 " takes 8 characters, so index 40 lies well inside the seal line. A
         // '0' becomes '1' and anything else becomes '0', so the text changes whatever was there.
         t[40] = t[40] == '0' ? '1' : '0';
         return t;
       }()},
      {"the seal line cut short", text.substr(0, 50)},
      {"the seal line taken off", text.substr(text.find('\n') + 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteText(prefs_, c.text);
    // Made anew in each round, so the count below covers this case alone.
    LogCapture log;
    EXPECT_EQ(ReadPrefs(Seal()), "(none)") << "nothing of it is believed";
    EXPECT_EQ(ReadFileText(dir_ / "prefs.json.damaged"), c.text) << "set aside as it was";
    EXPECT_GT(log.Count("is set aside"), 0u);
    // Otherwise the next round could find this copy and pass without setting anything aside.
    fs::remove(dir_ / "prefs.json.damaged");
  }
}

TEST_F(SealTest, AnUnsealedFileOfAnEarlierVersionIsReadOnceAndWrittenBackSealed) {
  WritePrefs("ann@example.com", nullptr);  // as an earlier version wrote it
  ASSERT_EQ(ReadFileText(prefs_).rfind("{", 0), 0u);
  {
    LogCapture log;
    // The block ends this store before the file is read again, so the check below sees what
    // opening alone wrote back.
    Preferences p(prefs_, Seal());
    EXPECT_EQ(p.GetString("savedEmail"), "ann@example.com") << "nobody loses their state";
    EXPECT_GT(log.Count("has no seal yet"), 0u);
  }
  EXPECT_EQ(ReadFileText(prefs_).rfind("pdseal1 ", 0), 0u) << "written back sealed at once";
  EXPECT_EQ(ReadPrefs(Seal()), "ann@example.com");
  // From now on the kind is known to be sealed, in this run and the next: an
  // unsealed file is an edit.
  for (bool next_run : {false, true}) {
    SCOPED_TRACE(next_run ? "the next run" : "this run");
    // A new store over the same folder knows only what is on disk, so this round shows that the
    // knowledge outlives the run.
    if (next_run) secure_ = std::make_unique<SecureStore>(dir_);
    WritePrefs("eve@example.com", nullptr);
    EXPECT_EQ(ReadPrefs(Seal()), "(none)");
    EXPECT_TRUE(fs::exists(dir_ / "prefs.json.damaged"));
    fs::remove(dir_ / "prefs.json.damaged");
  }
}

TEST_F(SealTest, AFileSealedUnderAnotherKeyOrAsAnotherKindIsSetAside) {
  // Another install's key.
  fs::path other_dir = testing::MakeTempDir("pd-seal-other");
  {
    SecureStore other(other_dir);
    auto other_seal = other.MakeFileSeal();
    ASSERT_TRUE(other_seal.ok());
    // Written to this test's prefs_ with the other store's seal, so the file is well formed and
    // only the key is wrong.
    WritePrefs("ann@example.com", other_seal.value());
  }
  fs::remove_all(other_dir);
  LogCapture log;
  EXPECT_EQ(ReadPrefs(Seal()), "(none)");
  EXPECT_GT(log.Count("sealed under another key"), 0u);

  // The reminders' file sealed under the right key, put where the preferences go.
  {
    // Here the key is right and only the kind of file is wrong. The two log messages tell the two
    // refusals apart.
    DesktopNotificationScheduler reminders(dir_ / "notifications.json", Seal());
    reminders.RegisterChannel(kChannel);
    (void)reminders.Flush();
  }
  // rename replaces a file that already has the target name.
  fs::rename(dir_ / "notifications.json", prefs_);
  EXPECT_EQ(ReadPrefs(Seal()), "(none)");
  EXPECT_GT(log.Count("was changed outside the app"), 0u);
}

TEST_F(SealTest, TheRemindersFileIsSealedToo) {
  {
    // There is no Flush, so the file has to be written by the time the scheduler is destroyed at
    // the end of the block.
    DesktopNotificationScheduler s(dir_ / "notifications.json", Seal());
    s.RegisterChannel(kChannel);
    s.Schedule(Reminder("Feeling lucky?"), kChannel.id);
  }
  EXPECT_EQ(DesktopNotificationScheduler(dir_ / "notifications.json", Seal()).entries().size(), 1u);
  std::string text = ReadFileText(dir_ / "notifications.json");
  // An edit of equal length inside the title; one changed word costs the whole file, not just its
  // entry.
  text.replace(text.find("lucky"), 5, "LUCKY");
  WriteText(dir_ / "notifications.json", text);
  DesktopNotificationScheduler edited(dir_ / "notifications.json", Seal());
  EXPECT_TRUE(edited.entries().empty());
  EXPECT_TRUE(fs::exists(dir_ / "notifications.json.damaged"));
}

}  // namespace
}  // namespace pd::platform
