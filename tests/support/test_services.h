// The throwaway PostgreSQL and Redis that ctest starts for the back end's tests
// (scripts/test_services.sh, the "test_services" fixture). A test that needs
// them fails with what to do when they are not running; it never skips.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace pd::testing {

struct TestServices {
  std::string postgres;  // postgresql://user:password@127.0.0.1:PORT/postgres
  std::string redis;     // redis://:password@127.0.0.1:PORT
};

// From PRIZEDRAW_TEST_POSTGRES and PRIZEDRAW_TEST_REDIS when both are set, else
// from the file the fixture writes in the build tree.
Result<TestServices> RunningTestServices();

// A name no other test of this run uses (process id, a counter and random
// digits), for a Redis channel or a database.
std::string UniqueName(std::string_view prefix);

}  // namespace pd::testing
