#!/bin/bash
# Builds and runs the profile walk benchmark under Wine: the walk over 1,000
# and 10,000 generated profiles, and the ratio of the two times.
# usage: bench/profile_walk.sh [BUILD_DIR]   (default: build/win)
set -euo pipefail
. "$(dirname "$0")/wine_bench.sh"
build=$(realpath -m "${1:-$root/build/win}")
wine_bench_build "$build" profile_walk_bench
wine_bench_up "$build"
"$root/tools/wine-run" "$build/wineprefix" "$build/bin/profile_walk_bench.exe" 1000 10000
