#!/usr/bin/env bash
# Installs the build in BUILD_DIR into a scratch prefix, then builds and runs
# C hosts through pkg-config and C++ hosts through find_package against it,
# each shared and static, and runs the installed tarnik-find.
#   run.sh BUILD_DIR SCRATCH_DIR
set -euo pipefail
build=$1 scratch=$2
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$scratch"
prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
libdir=$(pkg-config --variable=libdir tarnik)
readelf -d "$libdir/libtarnik.so" | grep -q 'SONAME.*\[libtarnik\.so\.1\]' || { echo "no SONAME libtarnik.so.1"; exit 1; }
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Wpedantic -Werror "$here/c/main.c" $(pkg-config --cflags --libs tarnik) \
  -Wl,-rpath,"$libdir" -o "$scratch/c_host"
# Statically, the C++ runtime the library needs comes from Libs.private.
# shellcheck disable=SC2046
cc -std=c99 "$here/c/main.c" $(pkg-config --cflags --libs --static tarnik) -static -o "$scratch/c_host_static"
"$scratch/c_host_static"
"$scratch/c_host"
# Statically, the C++ runtime the library needs comes from Libs.private.
# shellcheck disable=SC2046
cc -std=c99 "$here/c/main.c" $(pkg-config --cflags --libs --static tarnik) -static -o "$scratch/c_host_static"
"$scratch/c_host_static"

cmake -S "$here/cpp" -B "$scratch/cpp" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$scratch/cpp" >/dev/null
"$scratch/cpp/cpp_host"
"$scratch/cpp/cpp_host_static"
# The tool, with its man page, runs from the prefix.
[ -f "$prefix/share/man/man1/tarnik-find.1" ] || { echo "no man page"; exit 1; }
[ "$(echo 'a needle' | "$prefix/bin/tarnik-find" needle)" = "2:needle" ] || { echo "installed tarnik-find"; exit 1; }
echo "installed package works"
