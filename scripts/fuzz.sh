#!/usr/bin/env bash
# Bounded libFuzzer runs of every decoder of outside input (one target per
# fuzz/*_fuzz.cpp). Builds its own clang tree in build/fuzz (libraries instrumented
# for the fuzzer, AddressSanitizer and UndefinedBehaviorSanitizer), starts each
# target from its seeds in fuzz/corpus/<target>/ and keeps what it learns in a
# scratch corpus, so the committed seeds stay as they are.
#
#   FUZZ_SECONDS=N   run each target N seconds (default: the targets share about
#                    96 seconds of running, FUZZ_JOBS at a time)
#   FUZZ_RUNS=N      the long run: each target runs N inputs instead, however long
#                    they take (a measurement, not a stage of the test command);
#                    with FUZZ_SECONDS as well, a target stops at whichever comes
#                    first
#   FUZZ_JOBS=J      targets run at once (default: the cores, at most 4)
#   FUZZ_TARGETS="a b"  only these targets
#   FUZZ_TREE=DIR    the build tree (default build/fuzz)
#   FUZZ_SEEDS=DIR   the folder of seed folders, one per target (default fuzz/corpus)
#
# Prints a table (target, seconds, executions, corpus size, crashes: any finding,
# a leak, a time-out or running out of memory included) and writes it
# to <tree>/summary.md. Exits non-zero on a finding; the input that caused it is
# left in <tree>/findings/<target>/ and the run's log in <tree>/logs/.
set -euo pipefail
cd "$(dirname "$0")/.."

tree=${FUZZ_TREE:-build/fuzz}
seeds=${FUZZ_SEEDS:-fuzz/corpus}
cores=$(nproc)
jobs=${FUZZ_JOBS:-$((cores < 4 ? cores : 4))}
if [[ -n ${FUZZ_TARGETS:-} ]]; then
  read -r -a targets <<<"$FUZZ_TARGETS"
else
  targets=()
  for f in fuzz/*_fuzz.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi
if [[ -n ${FUZZ_SECONDS:-} ]]; then
  seconds=$FUZZ_SECONDS
else
  seconds=$((96 * jobs / ${#targets[@]}))
  ((seconds < 5)) && seconds=5
fi

started=$SECONDS
cmake -S . -B "$tree" -G Ninja \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPRIZEDRAW_SANITIZE=fuzzer-no-link,address,undefined \
  -DPRIZEDRAW_BUILD_FUZZ=ON -DPRIZEDRAW_BUILD_TESTS=OFF -DPRIZEDRAW_BUILD_BENCH=OFF \
  -DPRIZEDRAW_BUILD_APP=OFF -DPRIZEDRAW_WERROR=ON >/dev/null
# layering_check: the build's include check over this tree's targets (the fuzz ones too).
cmake --build "$tree" --target layering_check "${targets[@]}" -j "$cores"
built=$SECONDS

# The longest input each target is given: a scene file is the biggest of them.
max_len() {
  case $1 in
    scene_loader_fuzz) echo 32768 ;;
    preferences_fuzz | message_handlers_fuzz | message_client_fuzz | award_store_fuzz | reminders_file_fuzz) echo 8192 ;;
    *) echo 4096 ;;
  esac
}

# The dictionary of words a target's format is made of, when it has one.
dict_for() {
  case $1 in
    web_reply_fuzz | reply_readers_fuzz) echo fuzz/dict/replies.dict ;;
    *) echo "fuzz/dict/$1.dict" ;;
  esac
}

run_one() {
  local t=$1
  local work=$tree/corpus/$t findings=$tree/findings/$t log=$tree/logs/$t.log
  rm -rf "$work" "$findings" "$tree/logs/$t.rc"
  mkdir -p "$work" "$findings"
  local args=(-max_len="$(max_len "$t")" -timeout=10 -rss_limit_mb=1024
              -artifact_prefix="$findings/" -print_final_stats=1)
  if [[ -n ${FUZZ_RUNS:-} ]]; then
    args+=(-runs="$FUZZ_RUNS")
    # With FUZZ_SECONDS too, whichever bound comes first ends the target.
    if [[ -n ${FUZZ_SECONDS:-} ]]; then args+=(-max_total_time="$seconds"); fi
  else
    args+=(-max_total_time="$seconds")
  fi
  local dict
  dict=$(dict_for "$t")
  if [[ -f $dict ]]; then args+=(-dict="$dict"); fi
  local rc=0
  "$tree/fuzz/$t" "${args[@]}" "$work" "$seeds/$t" >"$log" 2>&1 || rc=$?
  echo "$rc" >"$tree/logs/$t.rc"
}

mkdir -p "$tree/logs"
if [[ -n ${FUZZ_RUNS:-} ]]; then
  echo "fuzz.sh: ${#targets[@]} targets, ${FUZZ_RUNS} inputs each${FUZZ_SECONDS:+ (at most ${seconds} s)}, ${jobs} at a time"
else
  echo "fuzz.sh: ${#targets[@]} targets, ${seconds} s each, ${jobs} at a time"
fi
for t in "${targets[@]}"; do
  while (($(jobs -rp | wc -l) >= jobs)); do wait -n || true; done
  run_one "$t" &
done
wait
ran=$SECONDS

summary=$tree/summary.md
# The table is written in this shell (not in a pipeline's subshell), so that a
# finding sets `failed` where the exit status below reads it.
failed=0
{
  echo "| target | seconds | executions | corpus | crashes |"
  echo "|---|---:|---:|---:|---:|"
} >"$summary"
for t in "${targets[@]}"; do
  log=$tree/logs/$t.log
  rc=$(cat "$tree/logs/$t.rc" 2>/dev/null || echo 1)
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  secs=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -1)
  corpus=$(grep -o 'corp: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*$' || true)
  found=$(find "$tree/findings/$t" -type f | wc -l)
  if [[ $rc != 0 && $found == 0 ]]; then found="failed (exit $rc)"; fi
  if [[ $rc != 0 || $found != 0 ]]; then failed=1; fi
  echo "| $t | ${secs:-?} | ${runs:-?} | ${corpus:-?} | $found |" >>"$summary"
done
echo "fuzz.sh: build $((built - started)) s, running $((ran - built)) s on $cores core(s)" >>"$summary"
cat "$summary"

if ((failed)); then
  echo "fuzz.sh: a target found a fault or failed to run; see $tree/findings/ and $tree/logs/" >&2
  exit 1
fi
