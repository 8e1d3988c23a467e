// A fuzz target that crashes on purpose on one input ("planted"), for the fuzz
// stage's self-test (scripts/fuzz_selftest.sh): a run that meets a crashing
// input must end with a non-zero status. Not one of the stage's own targets.
#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static constexpr char kPlanted[] = "planted";
  if (size >= sizeof kPlanted - 1 && std::memcmp(data, kPlanted, sizeof kPlanted - 1) == 0) {
    __builtin_trap();
  }
  return 0;
}
