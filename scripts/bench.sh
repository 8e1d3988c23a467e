#!/usr/bin/env bash
# Runs the benchmarks and probes listed in bench/table.txt in the release tree and
# prints one Markdown table of their figures: each figure now, its anchor
# measured in the same run, the ratio, the goal and whether it is met (or how far
# off it is). Builds the release tree first. Runs inside a private network
# namespace when it can (the probes bind loopback addresses), so that it never
# meets other runs on this machine.
#   bash scripts/bench.sh            all of them
#   bash scripts/bench.sh PATTERN    only the commands that contain PATTERN
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

# The browser build too (bench/web_bench.py), where Emscripten is installed.
build_web() {
  if command -v emcc >/dev/null; then
    cmake --preset web >/dev/null
    cmake --build --preset web -j "${PD_BENCH_JOBS:-6}" >/dev/null
  fi
}

if [[ -z ${PD_BENCH_IN_NAMESPACE:-} ]] && command -v unshare >/dev/null && unshare -n true 2>/dev/null; then
  cmake --preset release >/dev/null
  cmake --build --preset release -j "${PD_BENCH_JOBS:-6}" >/dev/null
  build_web
  exec unshare -n -- env PD_BENCH_IN_NAMESPACE=1 bash -c 'ip link set lo up && exec bash "$0" "$@"' "$0" "$@"
fi
if [[ -z ${PD_BENCH_IN_NAMESPACE:-} ]]; then
  cmake --preset release >/dev/null
  cmake --build --preset release -j "${PD_BENCH_JOBS:-6}" >/dev/null
  build_web
fi

export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}
pattern=${1:-}
rows=()
failed=0
cd "$root/build/release"
while IFS= read -r command; do
  [[ -z $command || $command == \#* ]] && continue
  [[ -n $pattern && $command != *"$pattern"* ]] && continue
  echo "bench.sh: $command" >&2
  log=$(mktemp)
  if ! bash -c "$command" >"$log" 2>&1; then
    echo "bench.sh: FAILED: $command (its output follows)" >&2
    tail -20 "$log" >&2
    failed=1
  fi
  while IFS= read -r line; do rows+=("$line"); done < <(grep -o 'TABLE|.*' "$log" | sed 's/^TABLE//')
  rm -f "$log"
done <"$root/bench/table.txt"

echo
echo "| figure | now | anchor (same run) | ratio | goal | met or distance |"
echo "|---|---|---|---|---|---|"
for row in "${rows[@]}"; do echo "$row|"; done
exit $failed
