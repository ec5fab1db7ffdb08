#!/bin/bash
# Kills SearchReplaceFileLine and SearchReplaceFileLineW at random moments
# during rewrites of a large file, 1,000 times each by default, and checks
# after each kill that the file holds exactly its old or its new content (the
# test suite runs 30 such trials of each).
# usage: bench/kill_rewrite.sh [TRIALS] [BUILD_DIR]   (default: 1000, build/win)
set -euo pipefail
. "$(dirname "$0")/wine_bench.sh"
trials=${1:-1000}
build=$(realpath -m "${2:-$root/build/win}")
wine_bench_build "$build" search_replace_file_line_test setupaid_call
wine_bench_up "$build"
cd "$build/bin"
SETUPAID_KILL_TRIALS=$trials "$root/tools/wine-run" "$build/wineprefix" \
  search_replace_file_line_test.exe --gtest_filter='*KilledRewrite*'
