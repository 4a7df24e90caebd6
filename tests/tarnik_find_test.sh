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
grep -boF -i hat - <cats.txt >"$scratch/stdin"
check "standard input" 0 "$scratch/stdin" "$tool" -i hat - <cats.txt

same_as_grep "pattern given with -e" -e -dash- dashes.txt
same_as_grep "pattern after --" -- -dash- dashes.txt

# Files that report a size of 0, or refuse to be mapped, are read.
[ -r /proc/cpuinfo ] && same_as_grep "a /proc file" -c processor /proc/cpuinfo
modalias=/sys/devices/system/cpu/modalias
[ -r $modalias ] && same_as_grep "a /sys file" cpu $modalias

# Standard input is searched from where it stands, and left past what was
# searched.
{ read -r _; grep -boF needle; } <lines.txt >"$scratch/rest"
check "partly read standard input" 0 "$scratch/rest" sh -c '{ read -r _; "$1" needle; } <lines.txt' _ "$tool"
{ grep -boF needle - -; } <lines.txt >"$scratch/twice"
check "standard input twice" 0 "$scratch/twice" "$tool" needle - - <lines.txt
printf '0:needle\n one\nno match\n' >"$scratch/after"
check "-m leaves standard input past the last occurrence" 0 "$scratch/after" \
  sh -c '{ "$1" -m 1 needle; head -n 2; } <lines.txt' _ "$tool"

tac_of() { grep -boF "$@" | tac; }
tac_of the cats.txt >"$scratch/reversed"
check "reverse lists from the end" 0 "$scratch/reversed" "$tool" --reverse the cats.txt
tac_of -i the cats.txt >"$scratch/reversed"
check "reverse ignoring case" 0 "$scratch/reversed" "$tool" --reverse -i the cats.txt

# Recursive searches, against grep's in a tree with links to a file, to a
# directory and to an enclosing directory.
tree=$scratch/tree
mkdir -p "$tree/sub/deeper"
cp cats.txt "$tree/a.txt"
cp cats.txt plain.txt "$tree/sub/"
cp cats.txt "$tree/sub/deeper/c.txt"
ln -s ../cats.txt "$tree/file-link"
ln -s sub "$tree/dir-link"
ln -s .. "$tree/sub/deeper/loop"
sorted_grep() { (cd "$1" && shift && grep -boF "$@" 2>/dev/null | LC_ALL=C sort); }
sorted_tool() { (cd "$1" && shift && "$tool" "$@" | LC_ALL=C sort); }
for flags in -r -R "-r -i" "-r -l"; do
  # shellcheck disable=SC2086
  sorted_grep "$scratch" $flags the tree >"$scratch/grep"
  # shellcheck disable=SC2086
  check "recursive $flags" 0 "$scratch/grep" sorted_tool "$scratch" $flags the tree
done
sorted_grep "$tree" -r the >"$scratch/grep"
check "recursive, working directory" 0 "$scratch/grep" sorted_tool "$tree" -r the
same_as_grep "recursive, one file" -r the cats.txt
"$tool" -R the "$tree" >/dev/null 2>"$scratch/err"
grep -q "^tarnik-find: warning: .*loop: recursive directory loop" "$scratch/err" ||
  { echo "FAIL: a directory loop is reported"; failures=$((failures + 1)); }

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
check "unknown option" 2 "$scratch/empty" "$tool" -x the cats.txt
grep -q "^tarnik-find: unknown option: 'x'" "$scratch/err" || { echo "FAIL: message names the option"; failures=$((failures + 1)); }
check "missing argument" 2 "$scratch/empty" "$tool" the cats.txt -m
grep -q "^tarnik-find: option requires an argument: 'm'" "$scratch/err" ||
  { echo "FAIL: message names the option"; failures=$((failures + 1)); }
check "two patterns" 2 "$scratch/empty" "$tool" -e the -e cat cats.txt
if [ -w /dev/full ]; then
  check "write error" 2 "$scratch/empty" sh -c '"$1" the cats.txt >/dev/full' _ "$tool"
  grep -q "^tarnik-find: write error: No space left on device" "$scratch/err" ||
    { echo "FAIL: a write error is reported"; failures=$((failures + 1)); }
fi

# One occurrence a line, so grep's -m (lines) and ours (occurrences) agree.
same_as_grep "max count" -m 2 needle lines.txt
same_as_grep "max count zero" -m 0 needle lines.txt
grep -lF needle lines.txt plain.txt cats.txt >"$scratch/names"
check "file names only" 0 "$scratch/names" "$tool" -l needle lines.txt plain.txt cats.txt
same_as_grep "file names only, max count zero" -l -m 0 needle lines.txt
check "bad max count" 2 "$scratch/empty" "$tool" -m x needle lines.txt

"$tool" --help >"$scratch/out" 2>&1 && head -n 1 "$scratch/out" | grep -q '^usage: tarnik-find' ||
  { echo "FAIL: --help"; failures=$((failures + 1)); }
grep -q "count occurrences, not lines" "$scratch/out" || { echo "FAIL: --help says what -c counts"; failures=$((failures + 1)); }
[ "$("$tool" --version)" = "tarnik-find 1.0.0" ] || { echo "FAIL: --version"; failures=$((failures + 1)); }
"$tool" --stats needle lines.txt >/dev/null 2>"$scratch/err" && grep -q 'bytes searched in .* GB/s' "$scratch/err" ||
  { echo "FAIL: --stats"; failures=$((failures + 1)); }

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
