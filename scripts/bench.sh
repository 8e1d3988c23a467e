#!/usr/bin/env bash
# Runs the benchmarks and probes listed in bench/table.txt in the release tree and
# prints one Markdown table of their figures: each figure now, its anchor
# measured in the same run, the ratio, the goal and whether it is met (or how far
# off it is). A row that bench/table.txt expects (an `expect` line: the rows the
# issues ask for) and that no command printed is shown as not measured, so that
# a row cannot drop out of the table unseen. Builds the release tree first. Runs
# inside a private network namespace when it can (the probes bind loopback
# addresses), so that it never meets other runs on this machine.
#   bash scripts/bench.sh                   all of them
#   bash scripts/bench.sh PATTERN           only the commands that contain PATTERN
#   bash scripts/bench.sh --readme [PATTERN]
#                                           the same, then each README block
#                                           between "<!-- bench.sh: WORDS -->" and
#                                           "<!-- /bench.sh -->" is written anew
#                                           with the rows whose command contains
#                                           one of WORDS (space-separated; "all":
#                                           every row), with the run's date
#
# A row whose anchor another command measures (the same load on another store)
# gets an `anchor FIGURE PREFIX | ANCHOR ROW PREFIX | LABEL` line there.
#
# Adding a row: a program prints, after its own output, one line per figure
#   TABLE|figure|now|anchor (same run)|ratio|goal|met or distance
# (bench/bench_table.h's PrintTableLine; a script prints the same text), and its
# command goes on a line of bench/table.txt. A row that an issue asks for also
# gets an `expect FIGURE PREFIX | GOAL` line there: the table then shows it even
# in a run where nothing printed it.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

readme=0
if [[ ${1:-} == --readme ]]; then
  readme=1
  shift
fi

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
  args=("$@")
  ((readme)) && args=(--readme "$@")
  exec unshare -n -- env PD_BENCH_IN_NAMESPACE=1 bash -c 'ip link set lo up && exec bash "$0" "$@"' "$0" "${args[@]}"
fi
if [[ -z ${PD_BENCH_IN_NAMESPACE:-} ]]; then
  cmake --preset release >/dev/null
  cmake --build --preset release -j "${PD_BENCH_JOBS:-6}" >/dev/null
  build_web
fi

export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}
pattern=${1:-}
rows=()      # "|figure|now|anchor|ratio|goal|verdict"
sources=()   # the command that printed each row
expects=()   # "prefix|goal"
borrows=()   # "prefix|anchor row prefix|label"
failed=0
cd "$root/build/release"
while IFS= read -r line; do
  [[ -z $line || $line == \#* ]] && continue
  if [[ $line == expect\ * ]]; then
    expects+=("${line#expect }")
    continue
  fi
  if [[ $line == anchor\ * ]]; then
    borrows+=("${line#anchor }")
    continue
  fi
  command=$line
  [[ -n $pattern && $command != *"$pattern"* ]] && continue
  echo "bench.sh: $command" >&2
  log=$(mktemp)
  if ! bash -c "$command" >"$log" 2>&1; then
    echo "bench.sh: FAILED: $command (its output follows)" >&2
    tail -20 "$log" >&2
    failed=1
  fi
  while IFS= read -r row; do
    rows+=("$row")
    sources+=("$command")
  done < <(grep -o 'TABLE|.*' "$log" | sed 's/^TABLE//')
  rm -f "$log"
done <"$root/bench/table.txt"

# Rows whose anchor is another row of the same run (an `anchor` line): a row
# starting with PREFIX that printed no anchor of its own gets the "now" of the
# row starting with ANCHOR PREFIX, and the ratio of the two.
for b in "${borrows[@]}"; do
  IFS='|' read -r prefix from label <<<"$b"
  prefix=${prefix% }
  from=${from# }
  from=${from% }
  label=${label# }
  anchor_now=""
  for row in "${rows[@]}"; do
    [[ $row == "|$from"* ]] && anchor_now=$(cut -d'|' -f3 <<<"$row") && break
  done
  [[ -z $anchor_now ]] && continue
  for i in "${!rows[@]}"; do
    IFS='|' read -r _ figure now anchor ratio goal verdict <<<"${rows[$i]}"
    [[ $figure == "$prefix"* && ($anchor == "—" || -z $anchor) ]] || continue
    ratio=$(awk -v a="$now" -v b="$anchor_now" 'BEGIN { a += 0; b += 0; if (b > 0) printf "%.2f×", a / b; else print "—" }')
    rows[$i]="|$figure|$now|$label $anchor_now|$ratio|$goal|$verdict"
  done
done

# Expected rows that no command printed (only in a run of everything: a run of
# a pattern leaves the others out on purpose).
if [[ -z $pattern ]]; then
  for e in "${expects[@]}"; do
    prefix=${e%%|*}
    prefix=${prefix% }
    goal=${e#*|}
    goal=${goal# }
    found=0
    for row in "${rows[@]}"; do
      [[ $row == "|$prefix"* ]] && found=1 && break
    done
    if ((!found)); then
      rows+=("|$prefix|not measured: no command printed it in this run|—|—|$goal|not measured")
      sources+=("(missing)")
    fi
  done
fi

# The table of the rows whose command contains one of `words` ("all": every row).
table() {
  local words=$1
  echo "| figure | now | anchor (same run) | ratio | goal | met or distance |"
  echo "|---|---|---|---|---|---|"
  local i w take
  for i in "${!rows[@]}"; do
    take=0
    for w in $words; do
      [[ $w == all || ${sources[$i]} == *"$w"* || ${sources[$i]} == "(missing)" && ${rows[$i]} == *"$w"* ]] && take=1
    done
    ((take)) && echo "${rows[$i]}|"
  done
  return 0
}

echo
table all

if ((readme)); then
  stamp="Measured by \`bash scripts/bench.sh --readme\` on $(date -u +%Y-%m-%d) ($(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg))."
  out=$(mktemp)
  inside=0
  kept=()
  words=""
  while IFS= read -r line; do
    if [[ $line =~ ^'<!-- bench.sh: '(.*)' -->'$ ]]; then
      echo "$line" >>"$out"
      words=${BASH_REMATCH[1]}
      kept=()
      inside=1
      continue
    fi
    if ((inside)) && [[ $line == '<!-- /bench.sh -->' ]]; then
      generated=$(table "$words")
      # A block none of whose commands ran (a run of a pattern) stays as it was.
      if (($(wc -l <<<"$generated") > 2)); then
        {
          echo "$stamp"
          echo
          echo "$generated"
        } >>"$out"
      else
        printf '%s\n' "${kept[@]}" >>"$out"
      fi
      echo "$line" >>"$out"
      inside=0
      continue
    fi
    if ((inside)); then
      kept+=("$line")
    else
      echo "$line" >>"$out"
    fi
  done <"$root/README.md"
  cat "$out" >"$root/README.md"
  rm -f "$out"
  echo "bench.sh: README.md's tables written" >&2
fi
exit $failed
