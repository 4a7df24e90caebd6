#!/usr/bin/env bash
# Reproduces the benchmark: installs the peers, assembles the texts of many
# kinds (bench/corpus.sh), builds optimised, measures every engine side by
# side, and writes bench/results.md and bench/throughput.png.
# run.sh [TEXT FILE...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
if [ "$(id -u)" -eq 0 ]; then bench/setup.sh; fi
cmake --preset release -DTARNIK_BUILD_BENCH=ON >/dev/null
cmake --build --preset release --target tarnik_bench
# The texts of many kinds, assembled once into the build folder.
[ -d build/corpus ] || bench/corpus.sh build/corpus
args=(--corpus "$root/build/corpus")
for f in "$@"; do args+=(--text "$(realpath "$f")"); done
tsv=$(mktemp)
(cd build/release/bench && ./tarnik_bench --tsv "$tsv" "${args[@]}") | tee bench/results.md
# The library's code size, which no change should grow for nothing.
code=$(size build/release/libtarnik.so | awk 'NR == 2 { print $1 }')
printf '\nCode size: the release libtarnik.so holds %s bytes of text (`size`).\n' "$code" | tee -a bench/results.md
text=$(awk -F'\t' 'NR == 2 { print $1; exit }' "$tsv")
bench/plot.sh "$tsv" "$text" bench/throughput.png
rm -f "$tsv"
echo "wrote bench/results.md and bench/throughput.png"
