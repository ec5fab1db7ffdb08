#!/bin/bash
# The journal that SETUPAID_JOURNAL names: a 1 KB edit (ordinal 14) and a
# walk over 8 profiles (ordinal 15), with the variable unset and set,
# alternating in one process of this tree's DLL (bench/edit_journal_bench.cpp),
# each kept edit followed by a commit, timed apart.
# usage: bench/edit_journal.sh [WIN_BUILD_DIR] [ROUNDS]   (defaults: build/win, 300)
set -euo pipefail
. "$(dirname "$0")/wine_bench.sh"
win=$(realpath -m "${1:-$root/build/win}")
rounds=${2:-300}
wine_bench_build "$win" edit_journal_bench
wine_bench_up "$win"
work=$(mktemp -d "$win/bench-edit-journal.XXXXXX")
bench_cleanup() { rm -rf "$work"; }
echo "medians in ms; ratio: set against unset"
(cd "$win/bin" && "$root/tools/wine-run" "$win/wineprefix" ./edit_journal_bench.exe "$(winpath "$work")" "$rounds")
