// Links, the install's device identity, reachability and the data folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "platform/platform_services.h"
#include "platform/settings.h"
#include "support/harness.h"
#include "support/wait.h"

namespace pd::platform {
namespace {

namespace fs = std::filesystem;

// Exercises the platform services mostly through real effects: a script found on PATH, files in
// temporary folders, process environment variables. Pure checks such as IsOpenableLink and
// IsLoopbackUrl run from tables of inputs and expected answers. The opener tests start a separate
// process, so they get its results through files in the fixture's folder. PATH, XDG_DATA_HOME and
// HOME belong to the whole process, so tests that change them must put them back for the tests
// that follow.
TEST(OpenableLink, OnlyHttpAndHttpsLinksWithAHost) {
  struct Case {
    const char* url;
    bool ok;
  };
  const Case cases[] = {
      {"https://prizedraw.example/terms", true},
      {"http://prizedraw.example", true},
      {"HTTPS://prizedraw.example/store?id=1#x", true},
      {"https://127.0.0.1:8443/reset-password", true},
      {"https://[::1]:8443/", true},
      {"https://prizedraw.example?ref=AB12", true},
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
      {"mailto:someone@example.com", false},
      {"ftp://example.com/", false},
      {"http://", false},
      {"https://", false},
      {"https:///path", false},
      {"https://a b", false},
      {"https://example.com/a b", false},
      {"https://example.com/\n", false},
      {"https://example.com:/", false},
      {"https://example.com:80x/", false},
      {"https://exa\"mple.com/", false},
      {" https://example.com", false},
      {"https:example.com", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(IsOpenableLink(c.url), c.ok);
  }
}

// Runs the system opener with a stand-in xdg-open first on PATH that records the
// descriptors it was started with (one number a line), then its arguments, one
// per line.
class LinkOpenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* path = std::getenv("PATH");
    old_path_ = path ? path : "";
    std::ofstream script(dir_ / "xdg-open");
    // Each run notes its descriptors and its arguments, then says it is done.
    script << "#!/bin/sh\nls /proc/$$/fd > '" << (dir_ / "fds").string() << "'\n"
           << "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << (dir_ / "args").string()
           << "'; done\n"
           << "echo x >> '" << (dir_ / "done").string() << "'\n";
    script.close();
    fs::permissions(dir_ / "xdg-open", fs::perms::owner_all);
    ::setenv("PATH", (dir_.string() + ":" + old_path_).c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    fs::remove_all(dir_);
  }
  std::string ReadArgs() { return testing::ReadFileText(dir_ / "args"); }
  // What the stand-in recorded, once `runs` runs of it have ended.
  std::string WaitForArgs(size_t runs = 1) {
    EXPECT_TRUE(testing::WaitUntil([&] {
      return testing::ReadFileText(dir_ / "done").size() >= 2 * runs;
    })) << "the stand-in opener did not run";
    return ReadArgs();
  }
  fs::path dir_ = testing::MakeTempDir("pd-open");
  std::string old_path_;
};

TEST_F(LinkOpenerTest, PassesTheLinkAsOneArgumentWithoutAShell) {
  auto opener = MakeSystemLinkOpener();
  // A shell would cut this link at "&" and ";" and run both substitutions. ${IFS} stands in for a
  // space, since a literal space would make the link invalid and Open would refuse it.
  const std::string url = "https://prizedraw.example/r?a=1&b=$(touch${IFS}pwned);`id`";
  ASSERT_TRUE(opener->Open(url));
  EXPECT_EQ(WaitForArgs(), url + "\n");
  EXPECT_FALSE(fs::exists("pwned"));
  EXPECT_FALSE(fs::exists(dir_ / "pwned"));
}

TEST_F(LinkOpenerTest, TheOpenerGetsNoneOfTheAppsOtherDescriptors) {
  // Descriptors the app holds without close-on-exec (a socket, a log, a pipe):
  // the browser launcher must not inherit them.
  int held[2];
  ASSERT_EQ(::pipe(held), 0);
  auto opener = MakeSystemLinkOpener();
  ASSERT_TRUE(opener->Open("https://prizedraw.example/terms"));
  WaitForArgs();
  std::set<int> open;
  std::istringstream fds(testing::ReadFileText(dir_ / "fds"));
  for (int fd; fds >> fd;) open.insert(fd);
  ::close(held[0]);
  ::close(held[1]);
  for (int fd : {0, 1, 2})
    EXPECT_TRUE(open.count(fd)) << "standard descriptor " << fd << " missing";
  for (int fd : held) EXPECT_FALSE(open.count(fd)) << "descriptor " << fd << " was inherited";
}

TEST_F(LinkOpenerTest, RefusesOtherSchemesWithoutStartingAnything) {
  auto opener = MakeSystemLinkOpener();
  EXPECT_FALSE(opener->Open("file:///etc/passwd"));
  EXPECT_FALSE(opener->Open("javascript:alert(1)"));
  // A link it does open afterwards: once that run has ended, one started for
  // the refused ones would have had its turn, and its arguments would show.
  ASSERT_TRUE(opener->Open("https://prizedraw.example/terms"));
  EXPECT_EQ(WaitForArgs(), "https://prizedraw.example/terms\n");
}

TEST(InstallDeviceIdentity, AndroidIdIsStablePerFolderAndPrivate) {
  fs::path a = testing::MakeTempDir("pd-id-a");
  fs::path b = testing::MakeTempDir("pd-id-b");
  auto first = MakeInstallDeviceIdentity(a)->SecureSetting("android_id");
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->size(), 16u);
  EXPECT_EQ(first->find_first_not_of("0123456789abcdef"), std::string::npos) << *first;
  // A second instance over the same folder (the next run) gives the same id.
  EXPECT_EQ(MakeInstallDeviceIdentity(a)->SecureSetting("android_id"), *first);
  auto other = MakeInstallDeviceIdentity(b)->SecureSetting("android_id");
  ASSERT_TRUE(other) << other.error().message;
  EXPECT_NE(*other, *first);
  struct stat st {};
  ASSERT_EQ(::stat((a / "install_id").c_str(), &st), 0);
  // The mask drops the file type bits; 0600 leaves reading and writing to the owner and nothing to
  // group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  fs::remove_all(a);
  fs::remove_all(b);
}

TEST(InstallDeviceIdentity, DamagedIdFileIsReplacedAndUnknownNamesFail) {
  fs::path dir = testing::MakeTempDir("pd-id");
  // The temporary stream closes at the end of the statement, so the bad text is on disk before the
  // identity looks for it.
  std::ofstream(dir / "install_id") << "not-an-id";
  auto device = MakeInstallDeviceIdentity(dir);
  EXPECT_EQ(device->UniqueDeviceId(), "n/a");
  auto id = device->SecureSetting("android_id");
  ASSERT_TRUE(id) << id.error().message;
  EXPECT_EQ(id->size(), 16u);
  EXPECT_TRUE(fs::exists(dir / "install_id.damaged"));
  auto unknown = device->SecureSetting("bluetooth_name");
  EXPECT_FALSE(unknown.ok());
  EXPECT_NE(unknown.error().message.find("bluetooth_name"), std::string::npos);
  fs::remove_all(dir);
}

TEST(Reachability, AnswersWithoutFailing) {
  // The answer depends on the machine; what matters is a defined value.
  Reachability r = MakeSystemReachability()->Current();
  EXPECT_TRUE(r == Reachability::kNotReachable || r == Reachability::kViaLocalArea);
}

TEST(Reachability, ABackEndOnThisMachineCountsTheLoopbackInterface) {
  // Tests run where loopback is up (the private network namespace brings it up);
  // a web service on loopback is then reachable even with no other interface.
  EXPECT_EQ(MakeSystemReachability(/*loopback_counts=*/true)->Current(),
            Reachability::kViaLocalArea);
  struct Case {
    const char* url;
    bool loopback;
  };
  const Case cases[] = {
      {"https://127.0.0.1:8443", true},
      {"https://127.4.5.6/", true},
      {"https://localhost:9000/x", true},
      {"https://[::1]:8443", true},
      {"https://user@127.0.0.1", true},
      {"https://128.0.0.1", false},
      {"https://prizedraw.example", false},
      {"https://127.0.0.1.example", false},
      {"127.0.0.1", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(IsLoopbackUrl(c.url), c.loopback);
  }
}

TEST(Clipboard, KeepsTheLastText) {
  auto c = MakeMemoryClipboard();
  EXPECT_EQ(c->GetText(), "");
  c->SetText("https://prizedraw.example/?ref=AB12");
  EXPECT_EQ(c->GetText(), "https://prizedraw.example/?ref=AB12");
}

TEST(DataDir, FollowsXdgDataHomeThenHome) {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  std::string old_xdg = xdg ? xdg : "";
  std::string old_home = home ? home : "";
  ::setenv("XDG_DATA_HOME", "/data/x", 1);
  ::setenv("HOME", "/home/p", 1);
  EXPECT_EQ(DefaultDataDir(), fs::path("/data/x/prizedraw"));
  ::setenv("XDG_DATA_HOME", "relative/ignored", 1);
  // The XDG rules call for absolute paths, so a relative value is treated as if the variable were
  // unset.
  EXPECT_EQ(DefaultDataDir(), fs::path("/home/p/.local/share/prizedraw"));
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(DefaultDataDir(), fs::path("/home/p/.local/share/prizedraw"));
  // If the variable was unset at the start, the unsetenv above has already left it that way.
  if (xdg) ::setenv("XDG_DATA_HOME", old_xdg.c_str(), 1);
  if (home) {
    ::setenv("HOME", old_home.c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
}

// The assets are found from the running program's own folder, as an installed
// prefix lays them out (bin/ beside share/prizedraw/), never at a path fixed by
// the build.
TEST(AssetsDir, IsShareFromTheProgramsFolder) {
  fs::path program = fs::read_symlink("/proc/self/exe");
  EXPECT_EQ(DefaultAssetsDir(),
            (program.parent_path() / build::kAssetsFromProgram).lexically_normal());
  EXPECT_EQ(fs::path(build::kAssetsFromProgram).filename(), "prizedraw");
  EXPECT_TRUE(fs::path(build::kAssetsFromProgram).is_relative());
}

TEST(LogDir, FollowsXdgStateHomeThenHome) {
  const char* xdg = std::getenv("XDG_STATE_HOME");
  const char* home = std::getenv("HOME");
  std::string old_xdg = xdg ? xdg : "";
  std::string old_home = home ? home : "";
  struct Case {
    const char* name;
    const char* state_home;  // nullptr: unset
    fs::path expected;
  };
  const Case cases[] = {
      {"XDG_STATE_HOME", "/state/x", "/state/x/prizedraw"},
      {"a relative XDG_STATE_HOME is ignored", "relative/ignored",
       "/home/p/.local/state/prizedraw"},
      {"unset", nullptr, "/home/p/.local/state/prizedraw"},
  };
  ::setenv("HOME", "/home/p", 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.state_home) {
      ::setenv("XDG_STATE_HOME", c.state_home, 1);
    } else {
      ::unsetenv("XDG_STATE_HOME");
    }
    EXPECT_EQ(DefaultLogDir(), c.expected);
  }
  if (xdg) {
    ::setenv("XDG_STATE_HOME", old_xdg.c_str(), 1);
  } else {
    ::unsetenv("XDG_STATE_HOME");
  }
  if (home) ::setenv("HOME", old_home.c_str(), 1);
}

}  // namespace
}  // namespace pd::platform
