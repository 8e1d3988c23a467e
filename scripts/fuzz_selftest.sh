#!/usr/bin/env bash
# The fuzz stage's self-test: a target fed a crashing input must make
# scripts/fuzz.sh exit non-zero and leave the input among its findings. Runs the
# planted target (fuzz/selftest/planted_crash_fuzz.cpp) from a seed that crashes
# it, in the fuzz stage's own tree.
set -euo pipefail
cd "$(dirname "$0")/.."

tree=${FUZZ_TREE:-build/fuzz}
seeds=$(mktemp -d)
trap 'rm -rf "$seeds"' EXIT
mkdir -p "$seeds/planted_crash_fuzz"
printf 'planted' >"$seeds/planted_crash_fuzz/seed"

rc=0
FUZZ_TARGETS=planted_crash_fuzz FUZZ_SECONDS=5 FUZZ_SEEDS=$seeds FUZZ_TREE=$tree \
  bash scripts/fuzz.sh >"$seeds/out.log" 2>&1 || rc=$?
if ((rc == 0)); then
  cat "$seeds/out.log"
  echo "fuzz_selftest: fuzz.sh exited 0 although its target crashed" >&2
  exit 1
fi
if [[ -z $(find "$tree/findings/planted_crash_fuzz" -type f 2>/dev/null) ]]; then
  cat "$seeds/out.log"
  echo "fuzz_selftest: fuzz.sh failed, but left no finding for the crashing input" >&2
  exit 1
fi
echo "fuzz_selftest: a crashing input fails the fuzz stage (exit $rc) and is kept as a finding"
