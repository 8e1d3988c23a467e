#!/usr/bin/env bash
# The test command: installs what is missing, builds a Release tree and an
# AddressSanitizer + UndefinedBehaviorSanitizer tree, and runs ctest in both, then
# the game-server link tests under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/bootstrap.sh

jobs=$(nproc)
werror=ON
run_preset() {
  local preset=$1; shift
  cmake --preset "$preset" -DPRIZEDRAW_WERROR=$werror
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs" "$@"
}

export SDL_VIDEODRIVER=${SDL_VIDEODRIVER:-dummy}
export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}

run_preset release
run_preset asan
run_preset tsan
