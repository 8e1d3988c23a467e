#include "support/test_services.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <random>

namespace pd::testing {

Result<TestServices> RunningTestServices() {
  const char* pg = std::getenv("PRIZEDRAW_TEST_POSTGRES");
  const char* redis = std::getenv("PRIZEDRAW_TEST_REDIS");
  if (pg && *pg && redis && *redis) return TestServices{pg, redis};
  const std::string file = std::string(PRIZEDRAW_TEST_BINARY_DIR) + "/test-services/services.env";
  const std::string how =
      "the test PostgreSQL and Redis are not running. ctest starts them (the test_services_start "
      "test); to run a "
      "test program by hand, first run: bash scripts/test_services.sh start " +
      std::string(PRIZEDRAW_TEST_BINARY_DIR) + "/test-services";
  std::ifstream in(file);
  if (!in) return Fail(how + " (no " + file + ")");
  TestServices s;
  std::string line;
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "PRIZEDRAW_TEST_POSTGRES") s.postgres = value;
    if (key == "PRIZEDRAW_TEST_REDIS") s.redis = value;
  }
  if (s.postgres.empty() || s.redis.empty())
    return Fail(how + " (" + file + " names neither or only one)");
  return s;
}

std::string UniqueName(std::string_view prefix) {
  static std::atomic<int> counter{0};
  std::random_device rd;
  return std::string(prefix) + "_" + std::to_string(::getpid()) + "_" +
         std::to_string(counter.fetch_add(1)) + "_" + std::to_string(rd() % 1000000);
}

}  // namespace pd::testing
