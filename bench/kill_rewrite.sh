#!/bin/bash
# Kills SearchReplaceFileLine at random moments during rewrites of a large
# file, 1,000 times by default, and checks after each kill that the file holds
# exactly its old or its new content (the test suite runs 30 such trials).
# usage: bench/kill_rewrite.sh [TRIALS] [WIN_BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
trials=${1:-1000}
build=${2:-$root/build/win}
"$root/tools/wine-prefix" up "$build/wineprefix"
trap '"$root/tools/wine-prefix" down "$build/wineprefix"' EXIT
cd "$build/bin"
SETUPAID_KILL_TRIALS=$trials "$root/tools/wine-run" "$build/wineprefix" \
  search_replace_file_line_test.exe --gtest_filter='*KilledRewrite*'
