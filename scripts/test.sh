#!/usr/bin/env bash
# The test command: installs what is missing, checks the layering rules, builds a
# Release tree and runs its ctest, builds the browser build and runs the browser
# tests, builds an AddressSanitizer + UndefinedBehaviorSanitizer tree and runs its
# ctest, then the tests that use real sockets (label "net") under
# ThreadSanitizer, then a short run of the fuzz targets.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/bootstrap.sh test

jobs=$(nproc)
werror=ON
run_preset() {
  local preset=$1; shift
  cmake --preset "$preset" -DPRIZEDRAW_WERROR=$werror
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs" "$@"
}

# ThreadSanitizer is slow to build and run: only the programs that hold "net"
# tests are built (the configure step lists them in net_test_programs.txt), and
# the test preset runs only that label.
run_tsan() {
  cmake --preset tsan -DPRIZEDRAW_WERROR=$werror
  local targets=()
  local list=build/tsan/net_test_programs.txt
  if [[ -f $list ]]; then
    while IFS= read -r t; do
      if [[ -n $t ]]; then targets+=("$t"); fi
    done <"$list"
  fi
  if ((${#targets[@]} == 0)); then
    echo "test.sh: no net test programs to run under ThreadSanitizer"
    return
  fi
  cmake --build --preset tsan -j "$jobs" --target "${targets[@]}"
  ctest --preset tsan -j "$jobs"
}

export SDL_VIDEODRIVER=${SDL_VIDEODRIVER:-dummy}
export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}

# The layering and format rules first: they need no build and fail fastest.
python3 scripts/check_layering.py
bash scripts/check_format.sh

run_preset release

# The browser build and its tests in headless Chromium against the release
# tree's back end and desktop client (tests/web/browser_tests.py). The
# Emscripten tree is configured once and rebuilt like any other; Debian's
# python3 has python3-selenium.
run_web() {
  cmake --preset web -DPRIZEDRAW_WERROR=$werror
  cmake --build --preset web -j "$jobs"
  /usr/bin/python3 tests/web/browser_tests.py --site build/web/site \
    --devserver build/release/devserver/prizedraw-devserver --client build/release/src/app/prizedraw
}
run_web

run_preset asan
run_tsan

# A short bounded fuzz run of every decoder of outside input (about 96 s of
# running shared by the targets; FUZZ_SECONDS gives each target that many).
bash scripts/fuzz.sh
# ...and the stage's self-test: a planted crashing input must fail it.
bash scripts/fuzz_selftest.sh
