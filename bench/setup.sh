#!/usr/bin/env bash
# Installs the peers the benchmark measures and the plotting tool, from
# Debian's packages: Hyperscan, the memchr crate's sources and cargo to
# build them offline, and gnuplot.
set -euo pipefail
need=()
optional=()
# Hyperscan is x86 only; elsewhere its port, Vectorscan, where Debian has it.
if [ ! -f /usr/include/hs/hs.h ]; then
  case $(uname -m) in
    x86_64 | i?86) need+=(libhyperscan-dev) ;;
    *) optional+=(libvectorscan-dev) ;;
  esac
fi
compgen -G "/usr/share/cargo/registry/memchr-2*" >/dev/null || need+=(librust-memchr-dev)
command -v cargo >/dev/null || need+=(cargo)
command -v gnuplot >/dev/null || need+=(gnuplot-nox)
command -v pkg-config >/dev/null || need+=(pkg-config)
if [ ${#need[@]} -gt 0 ]; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}"
fi
if [ ${#optional[@]} -gt 0 ]; then
  [ ${#need[@]} -gt 0 ] || apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${optional[@]}" ||
    echo "not installed: ${optional[*]}; the benchmark leaves that peer out" >&2
fi
