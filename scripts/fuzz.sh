#!/usr/bin/env bash
# A short, bounded libFuzzer run of the game-server frame decoder and payload
# reader (default 20 s; FUZZ_SECONDS overrides). Builds its own clang tree in
# build/fuzz, starts from the seeds in fuzz/corpus and keeps what it learns in a
# scratch copy, so the committed seeds stay as they are. Exits non-zero on a
# finding; the crashing input is left in build/fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-20}
tree=build/fuzz
cmake -S . -B "$tree" -G Ninja \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPRIZEDRAW_BUILD_FUZZ=ON -DPRIZEDRAW_BUILD_TESTS=OFF -DPRIZEDRAW_BUILD_BENCH=OFF \
  -DPRIZEDRAW_BUILD_APP=OFF -DPRIZEDRAW_WERROR=ON >/dev/null
cmake --build "$tree" --target frame_payload_fuzz

work="$tree/corpus"
findings="$tree/findings"
rm -rf "$work"
mkdir -p "$work" "$findings"
cp fuzz/corpus/* "$work"/
"$tree/fuzz/frame_payload_fuzz" -max_total_time="$seconds" -max_len=4096 -timeout=5 -rss_limit_mb=1024 \
  -artifact_prefix="$findings/" -print_final_stats=1 "$work"
