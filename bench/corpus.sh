#!/usr/bin/env bash
# Assembles the benchmark's texts of many kinds, one file of up to 4 MiB per
# kind, from Debian's packages and files every Debian machine has; nothing
# is downloaded from anywhere else.  corpus.sh DIR  (run as root to install
# the packages; without them the kinds they give are left out).
#
# Kinds and their origin:
#   english-reference  copyright and licence texts under /usr/share (lists, tables, legal prose)
#   latin-accented     German quotations (fortunes-de), UTF-8
#   cyrillic           Russian fortunes (fortunes-ru), UTF-8
#   greek              the Greek spelling dictionary (hunspell-el), converted to UTF-8
#   cjk                Chinese fortunes (fortunes-zh), UTF-8
#   source             the C++ standard library's headers
#   xml                ISO code lists as XML (iso-codes)
#   json               ISO code lists as JSON (iso-codes)
#   log                the package manager's logs on this machine
#   elf                shared libraries of this machine
#   compressed         Debian changelogs, gzip-compressed
#   protein            generated: amino-acid sequences in FASTA, with the letters' natural frequencies
#   uppercase          the English corpus beside the project (or english-reference), upper-cased
# The benchmark's own generated texts (DNA-like, random binary) come on top.
set -euo pipefail
out=${1:?usage: corpus.sh DIR}
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$out"
limit=$((4 * 1024 * 1024))

if [ "$(id -u)" -eq 0 ]; then
  need=()
  for p in fortunes-de fortunes-ru fortunes-zh hunspell-el iso-codes; do
    dpkg -s "$p" >/dev/null 2>&1 || need+=("$p")
  done
  if [ ${#need[@]} -gt 0 ]; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null ||
      echo "corpus: could not install ${need[*]}; those kinds are left out" >&2
  fi
fi

# The files named on standard input, concatenated and cut at the limit.
gather() {
  local kind=$1
  xargs -r -d '\n' cat -- 2>/dev/null | head -c "$limit" >"$out/$kind" || true
  if [ ! -s "$out/$kind" ]; then
    rm -f "$out/$kind"
    echo "corpus: no source for $kind; left out" >&2
  fi
}

find /usr/share/common-licenses /usr/share/doc -name 'copyright' -o -path '*/common-licenses/*' -type f |
  sort | gather english-reference
ls /usr/share/games/fortunes/de/zitate /usr/share/games/fortunes/de/* 2>/dev/null | grep -v '\.dat$' |
  sort -u | gather latin-accented
find /usr/share/games/fortunes/ru -type f ! -name '*.dat' 2>/dev/null | sort | gather cyrillic
if [ -f /usr/share/hunspell/el_GR.dic ]; then
  { iconv -f ISO-8859-7 -t UTF-8 /usr/share/hunspell/el_GR.dic || true; } | head -c "$limit" >"$out/greek"
fi
ls /usr/share/games/fortunes/chinese 2>/dev/null | gather cjk
find "/usr/include/c++/$(ls /usr/include/c++ | sort -V | tail -1)" -type f | sort | gather source
find /usr/share/xml/iso-codes -name '*.xml' 2>/dev/null | sort | gather xml
find /usr/share/iso-codes/json -name '*.json' 2>/dev/null | sort | gather json
ls /var/log/dpkg.log* /var/log/apt/*.log /var/log/alternatives.log 2>/dev/null | gather log
find "/usr/lib/$(gcc -dumpmachine)" -maxdepth 1 -name 'lib*.so.*' -type f -size +100k 2>/dev/null | sort |
  gather elf
find /usr/share/doc -name 'changelog.Debian.gz' 2>/dev/null | sort | gather compressed

# Protein sequences: the amino acids at their frequencies in UniProt
# (per mille), in FASTA records of 60-letter lines.
awk -v limit="$limit" 'BEGIN {
  srand(7)
  split("A 83 R 55 N 41 D 55 C 14 Q 39 E 67 G 71 H 23 I 59 L 97 K 58 M 24 F 39 P 47 S 66 T 53 W 11 Y 29 V 69", f, " ")
  for (i = 1; i < 40; i += 2) { total += f[i + 1]; cut[++n] = total; letter[n] = f[i] }
  size = 0
  for (record = 1; size < limit; ++record) {
    header = sprintf(">sp|P%05d|PROT%d_GEN generated protein %d\n", record, record, record)
    printf "%s", header; size += length(header)
    len = 100 + int(rand() * 600)
    line = ""
    for (k = 1; k <= len; ++k) {
      r = rand() * total
      for (j = 1; cut[j] <= r; ++j) {}
      line = line letter[j]
      if (length(line) == 60 || k == len) { print line; size += length(line) + 1; line = "" }
    }
  }
}' | head -c "$limit" >"$out/protein" || true

english="$root/../shared/corpus/bible.txt"
[ -f "$english" ] || english="$out/english-reference"
if [ -f "$english" ]; then head -c "$limit" "$english" | tr 'a-z' 'A-Z' >"$out/uppercase"; fi
true

ls -l "$out" | awk 'NR > 1 { printf "corpus: %-18s %8d bytes\n", $9, $5 }'
