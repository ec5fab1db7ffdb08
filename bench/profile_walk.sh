#!/bin/bash
# Builds and runs the profile walk benchmark under Wine: the walk over 1,000
# and 10,000 generated profiles, and the ratio of the two times.
# usage: bench/profile_walk.sh [BUILD_DIR]   (default: build/win)
# It restarts the build dir's wineserver: do not run it beside that dir's tests.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build/win}")
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" >/dev/null
fi
cmake --build "$build" --target profile_walk_bench -j "$(nproc)" >/dev/null
"$root/tools/wine-prefix" up "$build/wineprefix"
trap '"$root/tools/wine-prefix" down "$build/wineprefix"' EXIT
"$root/tools/wine-run" "$build/wineprefix" "$build/bin/profile_walk_bench.exe" 1000 10000
