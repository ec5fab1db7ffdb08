#!/bin/bash
# Builds and runs the WinSpawn dispatch latency benchmark under Wine.
# usage: bench/win_spawn.sh [BUILD_DIR [SEED]]   (default: build/win, seed 1)
set -euo pipefail
. "$(dirname "$0")/wine_bench.sh"
build=$(realpath -m "${1:-$root/build/win}")
seed=${2:-1}
wine_bench_build "$build" win_spawn_bench
wine_bench_up "$build"
"$root/tools/wine-run" "$build/wineprefix" "$build/bin/win_spawn_bench.exe" "$seed"
