#!/usr/bin/env bash
# tarnik-find against grep -boF on fixture files: the same lines and the same
# exit status, plus the options grep has no twin for and the error paths.
set -u
tool=$1
fixtures=$2
export LC_ALL=C
failures=0
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

check() {  # name, expected status, expected output file, command...
  local name=$1 want_status=$2 want_out=$3
  shift 3
  "$@" >"$scratch/out" 2>"$scratch/err"
  local status=$?
  if [ "$status" != "$want_status" ] || ! cmp -s "$scratch/out" "$want_out"; then
    echo "FAIL: $name (status $status, wanted $want_status)"
    diff "$want_out" "$scratch/out" | head -n 10
    failures=$((failures + 1))
  else
    echo "ok: $name"
  fi
}

same_as_grep() {  # name, grep-compatible arguments...
  local name=$1
  shift
  grep -boF "$@" >"$scratch/grep" 2>/dev/null
  check "$name" $? "$scratch/grep" "$tool" "$@"
}

cd "$fixtures"
same_as_grep "one file" the cats.txt
same_as_grep "ignoring case" -i the cats.txt
same_as_grep "overlapping text" thet cats.txt
same_as_grep "not found" zebra cats.txt
same_as_grep "several files" -i the cats.txt plain.txt
same_as_grep "high bytes fold only with themselves" -i "$(printf 'caf\xe9')" latin1.txt
same_as_grep "standard input" -i hat - <cats.txt

tac_of() { grep -boF "$@" | tac; }
tac_of the cats.txt >"$scratch/reversed"
check "reverse lists from the end" 0 "$scratch/reversed" "$tool" -r the cats.txt
tac_of -i the cats.txt >"$scratch/reversed"
check "reverse ignoring case" 0 "$scratch/reversed" "$tool" -r -i the cats.txt

printf '6\n' >"$scratch/count"
check "count" 0 "$scratch/count" "$tool" -ci the cats.txt
printf 'cats.txt:4\nplain.txt:0\n' >"$scratch/count"
check "count per file" 0 "$scratch/count" "$tool" -c the cats.txt plain.txt

: >"$scratch/empty"
check "missing file" 2 "$scratch/empty" "$tool" the no-such-file
grep -q "no-such-file: No such file or directory" "$scratch/err" || { echo "FAIL: message names the missing file"; failures=$((failures + 1)); }
check "directory" 2 "$scratch/empty" "$tool" the .
grep -q ": Is a directory" "$scratch/err" || { echo "FAIL: message names the directory"; failures=$((failures + 1)); }
check "empty pattern" 2 "$scratch/empty" "$tool" "" cats.txt
check "no pattern" 2 "$scratch/empty" "$tool"
: >"$scratch/zero-length"
check "empty file" 1 "$scratch/empty" "$tool" the "$scratch/zero-length"

# One occurrence a line, so grep's -m (lines) and ours (occurrences) agree.
same_as_grep "max count" -m 2 needle lines.txt
same_as_grep "max count zero" -m 0 needle lines.txt
grep -lF needle lines.txt plain.txt cats.txt >"$scratch/names"
check "file names only" 0 "$scratch/names" "$tool" -l needle lines.txt plain.txt cats.txt
check "bad max count" 2 "$scratch/empty" "$tool" -m x needle lines.txt

"$tool" --help >"$scratch/out" 2>&1 && head -n 1 "$scratch/out" | grep -q '^usage: tarnik-find' ||
  { echo "FAIL: --help"; failures=$((failures + 1)); }
[ "$("$tool" --version)" = "tarnik-find 1.0.0" ] || { echo "FAIL: --version"; failures=$((failures + 1)); }
"$tool" --stats needle lines.txt >/dev/null 2>"$scratch/err" && grep -q 'bytes searched in .* GB/s' "$scratch/err" ||
  { echo "FAIL: --stats"; failures=$((failures + 1)); }

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
