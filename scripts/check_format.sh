#!/usr/bin/env bash
# Every C++ file of the repository as clang-format (the style in .clang-format)
# would write it: a file that differs fails the check and its diff is printed.
# Pass file names to check only those; with none, every tracked and untracked
# (not ignored) C++ file is checked.
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v clang-format >/dev/null 2>&1; then
  echo "check_format: clang-format is not installed (scripts/bootstrap.sh installs it)" >&2
  exit 1
fi

if (($# > 0)); then
  files=("$@")
else
  mapfile -t files < <(git ls-files --cached --others --exclude-standard \
    '*.cpp' '*.h' '*.cc' '*.hpp' | grep -v '^fuzz/corpus/' || true)
fi

bad=0
for f in "${files[@]}"; do
  [[ -f $f ]] || continue
  if ! out=$(clang-format --style=file "$f" | diff -u --label "$f" --label "$f (clang-format)" "$f" -); then
    printf '%s\n' "$out"
    bad=$((bad + 1))
  fi
done

if ((bad > 0)); then
  echo "check_format: $bad file(s) differ from clang-format; run: clang-format -i FILE" >&2
  exit 1
fi
echo "check_format: ${#files[@]} files as clang-format writes them"
