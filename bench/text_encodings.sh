#!/bin/bash
# SearchReplaceFileLine on files as installers meet them, through the DLL
# under Wine, 5 calls each on a fresh copy (median, least, most):
# 1. the 60 MB, 1-million-line file and the same text as UTF-16LE with its
#    mark (120 MB), with the same edit (its 1,000 key lines dropped, a line
#    appended);
# 2. on the 60 MB file, an edit that changes nothing (every key line carries
#    the condition that keeps it: one scan, the temporary file removed, the
#    file untouched) against one that changes it (the same scan, then the
#    flush and the rename).
# usage: bench/text_encodings.sh [WIN_BUILD_DIR]   (default build/win)
set -euo pipefail
. "$(dirname "$0")/wine_bench.sh"
win=$(realpath -m "${1:-$root/build/win}")
wine_bench_build "$win" timed_rewrite_host
wine_bench_up "$win"
work=$(mktemp -d "$win/bench-text-encodings.XXXXXX")
bench_cleanup() { rm -rf "$work"; }

bench_prefs_file "$work/bytes.js"
bench_utf16_file "$work/bytes.js" "$work/utf16.js"
dll=$(winpath "$win/bin/setupaid.dll")
row() {  # label file condition mode
  local out
  out=$("$root/tools/wine-run" "$win/wineprefix" "$win/bin/timed_rewrite_host.exe" "$dll" \
    "$(winpath "$work/$2")" 5 "$key" "$3" "$4" "$new")
  printf '%-52s %10s %10s %10s %8s\n' "$1" "$(field median_ms "$out")" "$(field min_ms "$out")" \
    "$(field max_ms "$out")" "$([ "$(field untouched "$out")" = 1 ] && echo yes || echo no)"
}
printf '%-52s %10s %10s %10s %8s\n' "edit (ms)" median least most untouched
row "60 MB of bytes: key lines dropped, line appended" bytes.js '' ''
row "120 MB of UTF-16LE: the same edit" utf16.js '' ''
row "60 MB of bytes: nothing changes (one scan, no write)" bytes.js abcdef notexist
row "60 MB of bytes: key lines replaced (changes)" bytes.js abcdef exist
