#!/bin/bash
# Builds and runs the GetMailPath and path probe benchmark under Wine.
# usage: bench/mail_path.sh [BUILD_DIR]   (default: build/win)
set -euo pipefail
. "$(dirname "$0")/wine_bench.sh"
build=$(realpath -m "${1:-$root/build/win}")
wine_bench_build "$build" mail_path_bench
wine_bench_up "$build"
"$root/tools/wine-run" "$build/wineprefix" "$build/bin/mail_path_bench.exe"
