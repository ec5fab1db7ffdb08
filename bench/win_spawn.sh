#!/bin/bash
# Builds and runs the WinSpawn dispatch latency benchmark under Wine.
# usage: bench/win_spawn.sh [BUILD_DIR [SEED]]   (default: build/win, seed 1)
# It restarts the build dir's wineserver: do not run it beside that dir's tests.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build/win}")
seed=${2:-1}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" >/dev/null
fi
cmake --build "$build" --target win_spawn_bench -j "$(nproc)" >/dev/null
"$root/tools/wine-prefix" up "$build/wineprefix"
trap '"$root/tools/wine-prefix" down "$build/wineprefix"' EXIT
"$root/tools/wine-run" "$build/wineprefix" "$build/bin/win_spawn_bench.exe" "$seed"
