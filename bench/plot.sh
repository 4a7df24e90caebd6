#!/usr/bin/env bash
# Plots the benchmark's TSV: throughput against pattern length, one line per
# engine, one panel per mode, for one text.  plot.sh TSV TEXT OUTPUT.png
set -euo pipefail
tsv=$1 text=$2 out=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
modes=("forward" "forward, ignoring case" "backward" "backward, ignoring case")
for k in 0 1 2 3; do
  # One block per engine, titled by its first line, blocks two blank lines apart.
  awk -F'\t' -v text="$text" -v mode="${modes[$k]}" '
    NR > 1 && $1 == text && $2 == mode {
      if (!($4 in seen)) { seen[$4] = 1; order[++n] = $4 }
      rows[$4] = rows[$4] $3 " " $5 "\n"
    }
    END { for (i = 1; i <= n; i++) printf "\"%s\"\n%s\n\n", order[i], rows[order[i]] }
  ' "$tsv" >"$work/mode$k.dat"
done
gnuplot <<GNUPLOT
set terminal png size 1600,1100 font ",11" noenhanced
set output "$out"
set multiplot layout 2,2 title "Throughput on $text, counting all occurrences (GB/s, higher is better)"
set logscale x 2
set logscale y 10
set xrange [1:256]
set xlabel "pattern length (bytes)"
set ylabel "GB/s"
set key left top font ",9"
set grid
do for [k=0:3] {
  set title word("forward forward-ignoring-case backward backward-ignoring-case", k + 1)
  plot for [i=0:*] sprintf("$work/mode%d.dat", k) index i using 1:2 with linespoints title columnheader(1)
}
unset multiplot
GNUPLOT
