// libFuzzer target: the preference loader. The input is the preference file; the
// store loads it (setting it aside when it is damaged), saves what it kept, and a
// second store must read that save back without setting it aside.
#include <cstdint>
#include <filesystem>

#include "fuzz_support.h"
#include "platform/preferences.h"

using pd::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto folder = pd::fuzz::ScratchFolder() / "prefs";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const auto file = folder / "prefs.json";
  pd::fuzz::WriteFile(file, pd::fuzz::AsText(data, size));

  pd::platform::Preferences loaded(file);
  Check(loaded.Save() && loaded.Flush(), "what was loaded can be saved");
  std::filesystem::remove_all(file.string() + ".damaged");
  pd::platform::Preferences again(file);
  Check(!std::filesystem::exists(file.string() + ".damaged"), "a saved store reads back whole");
  Check(std::filesystem::exists(file), "the saved file stays in place");
  return 0;
}
