#!/bin/bash
# Builds and runs the GetMailPath and path probe benchmark under Wine.
# usage: bench/mail_path.sh [BUILD_DIR]   (default: build/win)
# It restarts the build dir's wineserver: do not run it beside that dir's tests.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build/win}")
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" >/dev/null
cmake --build "$build" --target mail_path_bench -j "$(nproc)" >/dev/null
"$root/tools/wine-prefix" up "$build/wineprefix"
trap '"$root/tools/wine-prefix" down "$build/wineprefix"' EXIT
"$root/tools/wine-run" "$build/wineprefix" "$build/bin/mail_path_bench.exe"
