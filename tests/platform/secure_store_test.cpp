// The secure store: secrets survive a restart, never sit on disk in clear, the
// key is the user's alone (in the desktop keyring when one runs), and a damaged
// store is recovered from.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "platform/secure_store.h"
#include "support/harness.h"
#include "support/log_capture.h"
#include "support/program_run.h"
#include "support/wait.h"

namespace pd::platform {
namespace {

namespace fs = std::filesystem;

using testing::ReadFileText;

// Checks SecureStore by what it answers and by the files it leaves, opening a second store on the
// same folder to stand for a restart. A fixture test works in its own temporary folder and reads
// or damages secure.dat and secure.key there directly. Later tests also pass the store a KeyRing:
// MemoryRing lends handles on one in-memory map, while SessionKeyring runs a private bus with a
// real keyring daemon on it. That second kind needs SessionKeyring::Start to succeed first,
// because it points DBUS_SESSION_BUS_ADDRESS at the private bus.
class SecureStoreTest : public ::testing::Test {
 protected:
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_ = testing::MakeTempDir("pd-secure");
};

const std::string kSecret = "correct horse battery staple";

TEST_F(SecureStoreTest, SecretSurvivesARestartAndIsNeverStoredInClear) {
  {
    // This store is gone at the end of the block, so the next one can know no more than what
    // reached the folder.
    SecureStore s(dir_);
    ASSERT_TRUE(s.Set("savedPassword", kSecret));
    ASSERT_TRUE(s.Set("other", "second secret"));
  }
  // Goes through whatever files the store left, not just secure.dat, so a secret in the key file
  // or a leftover temporary file would be found too.
  for (const auto& entry : fs::directory_iterator(dir_)) {
    SCOPED_TRACE(entry.path().string());
    std::string bytes = ReadFileText(entry.path());
    EXPECT_EQ(bytes.find(kSecret), std::string::npos);
    // Part of the secret is looked for as well, since a secret written in pieces would slip past
    // the search for the whole string.
    EXPECT_EQ(bytes.find("correct horse"), std::string::npos);
    EXPECT_EQ(bytes.find("second secret"), std::string::npos);
  }
  SecureStore again(dir_);
  EXPECT_EQ(again.Get("savedPassword"), kSecret);
  EXPECT_EQ(again.Get("other"), "second secret");
  EXPECT_EQ(again.Get("missing"), std::nullopt);
  // The result tells whether there was something to delete: true for the stored name, false once
  // it is gone.
  EXPECT_EQ(again.Delete("other"), true);
  EXPECT_EQ(again.Delete("other"), false);  // none left: not a failure
  // A further store reads the folder afresh, which shows the deletion reached the disk and not
  // just the memory of the store that made it.
  EXPECT_EQ(SecureStore(dir_).Get("other"), std::nullopt);
}

TEST_F(SecureStoreTest, EachWriteUsesAFreshNonce) {
  SecureStore s(dir_);
  ASSERT_TRUE(s.Set("savedPassword", kSecret));
  std::string first = ReadFileText(dir_ / "secure.dat");
  // Name, value and key are the same as in the first write, so equal files would mean that the
  // nonce had been repeated.
  ASSERT_TRUE(s.Set("savedPassword", kSecret));
  EXPECT_NE(ReadFileText(dir_ / "secure.dat"), first);
}

TEST_F(SecureStoreTest, KeyAndDataFilesAreReadableOnlyByTheUser) {
  // Even with an open umask the files come out private.
  mode_t old_mask = ::umask(0);
  SecureStore s(dir_);
  // The result is kept and asserted after the umask is back. A failed ASSERT returns from the test
  // at once, and the umask belongs to the whole process, so later tests would inherit the open
  // one.
  Result<void> stored = s.Set("savedPassword", kSecret);
  ::umask(old_mask);
  ASSERT_TRUE(stored);
  for (const char* name : {"secure.key", "secure.dat"}) {
    SCOPED_TRACE(name);
    struct stat st {};
    ASSERT_EQ(::stat((dir_ / name).c_str(), &st), 0);
    // The mask 0777 drops the file type bits that st_mode also holds. What remains must be read
    // and write for the owner and nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  // The key file is the bare 32 bytes with nothing around them. The "other key" case further down
  // relies on this to write a key of the right length but the wrong value.
  EXPECT_EQ(fs::file_size(dir_ / "secure.key"), 32u);
}

TEST_F(SecureStoreTest, ADamagedStoreIsSetAsideLoggedAndStartsEmpty) {
  struct Case {
    const char* name;
    std::function<void()> damage;
  };
  const Case cases[] = {
      {"flipped byte",
       [&] {
         std::string d = ReadFileText(dir_ / "secure.dat");
         // Flips one bit of the middle byte and leaves the length alone, so the damage shows in
         // the content and not in the file size.
         d[d.size() / 2] ^= 0x40;
         std::ofstream(dir_ / "secure.dat", std::ios::binary) << d;
       }},
      {"truncated", [&] { fs::resize_file(dir_ / "secure.dat", 10); }},
      {"other key",
       [&] { std::ofstream(dir_ / "secure.key", std::ios::binary) << std::string(32, 'k'); }},
      {"key lost", [&] { fs::remove(dir_ / "secure.key"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without a fresh folder, the secure.dat.damaged of one case would still be there to satisfy
    // the check in the next.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ASSERT_TRUE(SecureStore(dir_).Set("savedPassword", kSecret));
    c.damage();

    std::ostringstream out;
    auto previous = spdlog::default_logger();
    // The sink keeps a reference to out, so the previous logger must be back in place before out
    // goes out of scope at the end of this round.
    spdlog::set_default_logger(std::make_shared<spdlog::logger>(
        "capture", std::make_shared<spdlog::sinks::ostream_sink_mt>(out)));
    {
      // The store lives in its own block so that whatever it logs, up to its destruction, still
      // lands in out.
      SecureStore s(dir_);
      EXPECT_EQ(s.Get("savedPassword"), std::nullopt);
      // It works on with a good file.
      EXPECT_TRUE(s.Set("savedPassword", "new secret"));
    }
    spdlog::set_default_logger(previous);
    EXPECT_NE(out.str().find("set aside"), std::string::npos) << out.str();
    EXPECT_EQ(out.str().find(kSecret), std::string::npos);
    EXPECT_TRUE(fs::exists(dir_ / "secure.dat.damaged"));
    // Read through a newly opened store: the secret written after the recovery must be on disk
    // together with a key that fits it.
    EXPECT_EQ(SecureStore(dir_).Get("savedPassword"), "new secret");
  }
}

// A keyring in memory, shared by the stores a test opens, that can be told to
// fail its reads or its writes.
struct MemoryRing {
  // Maps a folder to its key. The handles refer to this map, so a key outlives the store that
  // saved it, as it would in a real keyring.
  std::map<std::string, std::string> keys;
  bool fail_lookup = false;
  bool fail_store = false;

  // A store takes its KeyRing by unique_ptr, so each store gets a handle of its own. The handle
  // holds a plain reference, and the MemoryRing must outlive it.
  class Handle final : public KeyRing {
   public:
    explicit Handle(MemoryRing& ring) : ring_(ring) {}
    Result<std::optional<std::string>> Lookup(const std::string& folder) override {
      if (ring_.fail_lookup) return Fail("the keyring cannot be read: no such service");
      auto it = ring_.keys.find(folder);
      // A missing key is a successful answer with nothing in it, distinct from the failure above,
      // so a new folder does not look like a broken keyring.
      if (it == ring_.keys.end()) return std::optional<std::string>();
      return std::optional<std::string>(it->second);
    }
    Result<void> Store(const std::string& folder, const std::string& key) override {
      if (ring_.fail_store) return Fail("the keyring refused the key: locked");
      ring_.keys[folder] = key;
      return Ok();
    }

   private:
    MemoryRing& ring_;
  };
  std::unique_ptr<KeyRing> Open() { return std::make_unique<Handle>(*this); }
};

TEST_F(SecureStoreTest, WithAKeyringTheKeyIsNotInTheFolderAndACopyOfItGivesNothingBack) {
  MemoryRing ring;
  ASSERT_TRUE(SecureStore(dir_, ring.Open()).Set("savedPassword", kSecret));
  EXPECT_FALSE(fs::exists(dir_ / "secure.key"));
  EXPECT_EQ(ring.keys.size(), 1u);
  EXPECT_EQ(SecureStore(dir_, ring.Open()).Get("savedPassword"), kSecret);

  const fs::path copy = dir_ / "stolen";
  fs::create_directories(copy);
  fs::copy_file(dir_ / "secure.dat", copy / "secure.dat");
  testing::LogCapture log;
  EXPECT_EQ(SecureStore(copy).Get("savedPassword"), std::nullopt);
  EXPECT_EQ(SecureStore(copy, ring.Open()).Get("savedPassword"),
            std::nullopt);  // another folder's key
  EXPECT_EQ(log.text().find(kSecret), std::string::npos);
}

TEST_F(SecureStoreTest, AKeyFileFromBeforeMovesIntoTheKeyringAndTheSecretsStayReadable) {
  ASSERT_TRUE(SecureStore(dir_).Set("savedPassword", kSecret));
  ASSERT_TRUE(fs::exists(dir_ / "secure.key"));
  MemoryRing ring;
  {
    // The capture starts before the store is made, so messages logged while the store opens are
    // counted as well.
    testing::LogCapture log;
    SecureStore moved(dir_, ring.Open());
    EXPECT_EQ(moved.Get("savedPassword"), kSecret);
    EXPECT_EQ(log.Count("key moved"), 1u) << log.text();
  }
  // The move has to remove the file, not just copy the key, or the key would still lie beside the
  // data it opens.
  EXPECT_FALSE(fs::exists(dir_ / "secure.key"));
  EXPECT_EQ(ring.keys.size(), 1u);
  SecureStore again(dir_, ring.Open());
  EXPECT_EQ(again.Get("savedPassword"), kSecret);
  // Reading old data is not enough: the moved key must also serve for new writes, which the next
  // store then reads back.
  EXPECT_TRUE(again.Set("savedPassword", "changed"));
  EXPECT_EQ(SecureStore(dir_, ring.Open()).Get("savedPassword"), "changed");
}

TEST_F(SecureStoreTest, WithoutAUsableKeyringTheKeyFileServesWithOneWarning) {
  struct Case {
    const char* name;
    bool have_ring;
    bool fail_lookup;
    bool fail_store;
  };
  const Case cases[] = {
      {"no keyring running (headless)", false, false, false},
      {"keyring cannot be read", true, true, false},
      {"keyring refuses the key (locked)", true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    MemoryRing ring;
    ring.fail_lookup = c.fail_lookup;
    ring.fail_store = c.fail_store;
    testing::LogCapture log;
    {
      SecureStore s(dir_, c.have_ring ? ring.Open() : nullptr);
      ASSERT_TRUE(s.Set("savedPassword", kSecret));
      // The second write is there for the count below: a warning given on each write would be
      // found twice.
      ASSERT_TRUE(s.Set("savedPassword", kSecret + "2"));
    }
    EXPECT_EQ(log.Count("its key is kept in the key file"), 1u) << log.text();
    EXPECT_TRUE(fs::exists(dir_ / "secure.key"));
    // Holds in all three cases for different reasons: the ring is not handed over, its lookup
    // fails, or its Store returns before the map is touched.
    EXPECT_TRUE(ring.keys.empty());
    // Opened with no ring at all, so the key file alone must be enough to read the later of the
    // two values.
    EXPECT_EQ(SecureStore(dir_).Get("savedPassword"), kSecret + "2");
  }
}

// A session bus of its own with GNOME Keyring's Secret Service on it, unlocked,
// in a temporary home: the desktop's real keyring, for this test alone. The bus
// has no service folders, so nothing else is started on it.
class SessionKeyring {
 public:
  SessionKeyring() : dir_(testing::MakeTempDir("pd-keyring")) {}
  ~SessionKeyring() {
    // The keyring is stopped before the bus it is connected to. Waiting for each process makes
    // sure that it has ended before its folder is removed.
    for (pid_t pid : {keyring_, bus_}) {
      // Skips a daemon that did not start. This matters because kill treats 0 and -1 as whole
      // groups of processes, not as one process.
      if (pid <= 0) continue;
      ::kill(pid, SIGTERM);
      int status = 0;
      ::waitpid(pid, &status, 0);
    }
    if (had_address_) {
      ::setenv("DBUS_SESSION_BUS_ADDRESS", old_address_.c_str(), 1);
    } else {
      ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    fs::remove_all(dir_);
  }

  // Empty when the keyring answers; otherwise why not.
  std::string Start() {
    const fs::path bus = dir_ / "bus";
    std::ofstream(dir_ / "bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:path="
        << bus.string()
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow "
           "own=\"*\"/>"
           "</policy></busconfig>\n";
    bus_ = Spawn({"dbus-daemon", "--nofork", "--config-file=" + (dir_ / "bus.conf").string()}, {},
                 nullptr);
    if (bus_ <= 0) return "dbus-daemon cannot be started (bootstrap.sh installs it)";
    // Polls every 10 ms for the socket file the bus creates. The check that follows tells a
    // timeout from success.
    testing::WaitUntil([&] { return fs::exists(bus); }, testing::kPatience,
                       std::chrono::milliseconds(10));
    if (!fs::exists(bus)) return "the test's bus did not come up";
    const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // Unset and empty are different states of the variable, and the string alone could not tell
    // them apart when it is put back.
    had_address_ = old != nullptr;
    old_address_ = old ? old : "";
    const std::string address = "unix:path=" + bus.string();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);

    fs::create_directories(dir_ / "home");
    fs::create_directories(dir_ / "run");
    // The XDG rules want the runtime folder open to its owner alone.
    fs::permissions(dir_ / "run", fs::perms::owner_all);
    int input[2];  // close-on-exec: the daemon gets only its standard input's copy
    if (::pipe2(input, O_CLOEXEC) != 0) return "no pipe";
    // Home, data and runtime folders all point into the temporary folder, so the daemon makes its
    // keyring there and leaves the user's own untouched.
    keyring_ = Spawn(
        {"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
        {"HOME=" + (dir_ / "home").string(), "XDG_DATA_HOME=" + (dir_ / "home" / "data").string(),
         "XDG_RUNTIME_DIR=" + (dir_ / "run").string(), "DBUS_SESSION_BUS_ADDRESS=" + address},
        input);
    ::close(input[0]);
    // The 13 bytes are "test-password" without its terminating zero. Closing the write end
    // afterwards gives the daemon the end of input, which completes the password.
    if (keyring_ > 0)
      (void)!::write(input[1], "test-password", 13);  // unlocks (and makes) the login keyring
    ::close(input[1]);
    // Checked after both ends of the pipe are closed, so a failed start leaves no descriptor open.
    if (keyring_ <= 0) return "gnome-keyring-daemon cannot be started (bootstrap.sh installs it)";
    // Ready once the service is on the bus and takes an item.
    auto ring = MakeSecretServiceKeyRing();
    if (!ring) return "no session bus seen";
    std::string last;
    auto until = std::chrono::steady_clock::now() + testing::kPatience;
    // The bus can be up before the service answers, so a store is retried every 25 ms until it
    // succeeds or patience runs out. The last error becomes part of the reason returned.
    while (std::chrono::steady_clock::now() < until) {
      if (auto stored = ring->Store("/probe", std::string(32, 'p')); stored)
        return "";
      else
        last = stored.error().message;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return "the keyring did not answer: " + last;
  }

 private:
  pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
              int* input) {
    // The daemons' chatter goes to a file, not into the test's output.
    return testing::StartProgram(argv, dir_ / (argv[0] + ".log"), env, input ? input[0] : -1);
  }

  fs::path dir_;
  pid_t bus_ = -1;
  pid_t keyring_ = -1;
  bool had_address_ = false;
  std::string old_address_;
};

TEST_F(SecureStoreTest, TheDesktopKeyringKeepsTheKeyAndTakesOverAKeyFile) {
  SessionKeyring keyring;
  std::string why = keyring.Start();
  // A machine without the daemons skips this test with the reason and does not fail it.
  if (!why.empty()) GTEST_SKIP() << why;

  // A key file from an earlier build moves into the keyring.
  ASSERT_TRUE(SecureStore(dir_).Set("savedPassword", kSecret));
  ASSERT_TRUE(fs::exists(dir_ / "secure.key"));
  {
    testing::LogCapture log;
    SecureStore moved(dir_, MakeSecretServiceKeyRing());
    EXPECT_EQ(moved.Get("savedPassword"), kSecret);
    EXPECT_EQ(log.Count("key moved"), 1u) << log.text();
    // Reading the secret would also work from the key file, so this count is what shows that the
    // keyring was really used.
    EXPECT_EQ(log.Count("its key is kept in the key file"), 0u) << log.text();
  }
  EXPECT_FALSE(fs::exists(dir_ / "secure.key"));
  EXPECT_EQ(SecureStore(dir_, MakeSecretServiceKeyRing()).Get("savedPassword"), kSecret);

  // A copy of the data folder alone gives nothing back.
  const fs::path copy = dir_ / "stolen";
  fs::create_directories(copy);
  fs::copy_file(dir_ / "secure.dat", copy / "secure.dat");
  EXPECT_EQ(SecureStore(copy).Get("savedPassword"), std::nullopt);

  // A new store keeps its key there from the start.
  const fs::path fresh = dir_ / "fresh";
  // This folder does not exist yet, so the store has to create it as well as put the new key in
  // the keyring.
  ASSERT_TRUE(SecureStore(fresh, MakeSecretServiceKeyRing()).Set("savedPassword", "other secret"));
  EXPECT_FALSE(fs::exists(fresh / "secure.key"));
  EXPECT_EQ(SecureStore(fresh, MakeSecretServiceKeyRing()).Get("savedPassword"), "other secret");
}

TEST(SecureStoreMemory, WithoutAFolderSecretsStayInMemory) {
  // Both calls go to one object, because without a folder there is nothing from which a second
  // store could read the secret.
  SecureStore s;
  EXPECT_TRUE(s.Set("savedPassword", kSecret));
  EXPECT_EQ(s.Get("savedPassword"), kSecret);
}

}  // namespace
}  // namespace pd::platform
