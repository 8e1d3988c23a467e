// The secure store: secrets survive a restart, never sit on disk in clear, the
// key is the user's alone, and a damaged store is recovered from.
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "platform/secure_store.h"
#include "support/harness.h"

namespace pd {
namespace {

namespace fs = std::filesystem;

using testing::ReadFileText;

class SecureStoreTest : public ::testing::Test {
 protected:
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_ = testing::MakeTempDir("pd-secure");
};

const std::string kSecret = "correct horse battery staple";

TEST_F(SecureStoreTest, SecretSurvivesARestartAndIsNeverStoredInClear) {
  {
    SecureStore s(dir_);
    ASSERT_TRUE(s.Set("savedPassword", kSecret));
    ASSERT_TRUE(s.Set("other", "second secret"));
  }
  for (const auto& entry : fs::directory_iterator(dir_)) {
    SCOPED_TRACE(entry.path().string());
    std::string bytes = ReadFileText(entry.path());
    EXPECT_EQ(bytes.find(kSecret), std::string::npos);
    EXPECT_EQ(bytes.find("correct horse"), std::string::npos);
    EXPECT_EQ(bytes.find("second secret"), std::string::npos);
  }
  SecureStore again(dir_);
  EXPECT_EQ(again.Get("savedPassword"), kSecret);
  EXPECT_EQ(again.Get("other"), "second secret");
  EXPECT_EQ(again.Get("missing"), std::nullopt);
  EXPECT_TRUE(again.Delete("other"));
  EXPECT_FALSE(again.Delete("other"));
  EXPECT_EQ(SecureStore(dir_).Get("other"), std::nullopt);
}

TEST_F(SecureStoreTest, EachWriteUsesAFreshNonce) {
  SecureStore s(dir_);
  ASSERT_TRUE(s.Set("savedPassword", kSecret));
  std::string first = ReadFileText(dir_ / "secure.dat");
  ASSERT_TRUE(s.Set("savedPassword", kSecret));
  EXPECT_NE(ReadFileText(dir_ / "secure.dat"), first);
}

TEST_F(SecureStoreTest, KeyAndDataFilesAreReadableOnlyByTheUser) {
  // Even with an open umask the files come out private.
  mode_t old_mask = ::umask(0);
  SecureStore s(dir_);
  bool stored = s.Set("savedPassword", kSecret);
  ::umask(old_mask);
  ASSERT_TRUE(stored);
  for (const char* name : {"secure.key", "secure.dat"}) {
    SCOPED_TRACE(name);
    struct stat st {};
    ASSERT_EQ(::stat((dir_ / name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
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
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ASSERT_TRUE(SecureStore(dir_).Set("savedPassword", kSecret));
    c.damage();

    std::ostringstream out;
    auto previous = spdlog::default_logger();
    spdlog::set_default_logger(std::make_shared<spdlog::logger>(
        "capture", std::make_shared<spdlog::sinks::ostream_sink_mt>(out)));
    {
      SecureStore s(dir_);
      EXPECT_EQ(s.Get("savedPassword"), std::nullopt);
      // It works on with a good file.
      EXPECT_TRUE(s.Set("savedPassword", "new secret"));
    }
    spdlog::set_default_logger(previous);
    EXPECT_NE(out.str().find("set aside"), std::string::npos) << out.str();
    EXPECT_EQ(out.str().find(kSecret), std::string::npos);
    EXPECT_TRUE(fs::exists(dir_ / "secure.dat.damaged"));
    EXPECT_EQ(SecureStore(dir_).Get("savedPassword"), "new secret");
  }
}

TEST(SecureStoreMemory, WithoutAFolderSecretsStayInMemory) {
  SecureStore s;
  EXPECT_TRUE(s.Set("savedPassword", kSecret));
  EXPECT_EQ(s.Get("savedPassword"), kSecret);
}

}  // namespace
}  // namespace pd
