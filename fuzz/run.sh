#!/usr/bin/env bash
# Runs each fuzz target for SECONDS (default 30) from the seed corpus in the
# repository, after `cmake --workflow --preset fuzz`. New inputs go to a
# scratch folder; a finding stops the run with a non-zero status and leaves
# the crashing input in the current folder.
set -euo pipefail
seconds=${1:-30}
root=$(cd "$(dirname "$0")/.." && pwd)
bin=$root/build/fuzz/fuzz
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for target in search_fuzzer handles_fuzzer; do
  corpus=$scratch/${target%_fuzzer}
  mkdir -p "$corpus"
  cp "$root/fuzz/corpus/${target%_fuzzer}/"* "$corpus/"
  echo "== $target for ${seconds}s"
  "$bin/$target" -max_total_time="$seconds" -print_final_stats=1 "$corpus" 2>"$scratch/log" ||
    { cat "$scratch/log"; exit 1; }
  grep -E '^(Done|stat::number_of_executed_units)' "$scratch/log"
done
