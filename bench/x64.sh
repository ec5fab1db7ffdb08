#!/bin/bash
# The 64-bit DLL against the 32-bit one: SearchReplaceFileLine on the 60 MB,
# 1-million-line file (its 1,000 key lines dropped, a line appended), each
# DLL called by a host of its width in its own prefix (win32 under wine,
# win64 under wine64), alternating, 7 rounds of one call each on a fresh
# copy; the medians and the x64 time as a share of the x86 time (the aim:
# within 5 %). Then the packaged sizes: x86 at most 64 KB, x64 at most 96 KB.
# usage: bench/x64.sh [WIN_BUILD_DIR]   (default build/win; its x64/ is the 64-bit tree)
set -euo pipefail
. "$(dirname "$0")/wine_bench.sh"
win=$(realpath -m "${1:-$root/build/win}")
wine_bench_build "$win" timed_rewrite_host dist
cmake --build "$win/x64" --target timed_rewrite_host -j "$(nproc)" >/dev/null
wine_bench_up "$win" "$win/x64"
work=$(mktemp -d "$win/bench-x64.XXXXXX")
bench_cleanup() { rm -rf "$work"; }

bench_prefs_file "$work/prefs.js"
call() {  # build
  "$root/tools/wine-run" "$1/wineprefix" "$1/bin/timed_rewrite_host.exe" \
    "$(winpath "$1/bin/setupaid.dll")" "$(winpath "$work/prefs.js")" 1 "$key" '' '' "$new"
}
x86=() x64=()
for round in 1 2 3 4 5 6 7; do
  x86+=("$(field median_ms "$(call "$win")")")
  x64+=("$(field median_ms "$(call "$win/x64")")")
done
printf '%-28s %10s %10s %8s\n' "rewrite (median ms)" x86 x64 "x64/x86"
printf '%-28s %10s %10s %8s   (rounds: x86 %s; x64 %s)\n' "60 MB, 1,000 lines dropped" \
  "$(median "${x86[@]}")" "$(median "${x64[@]}")" \
  "$(awk -v a="$(median "${x86[@]}")" -v b="$(median "${x64[@]}")" 'BEGIN { printf "%.3f", b / a }')" \
  "${x86[*]}" "${x64[*]}"

echo
packaged_size x86 131072
packaged_size x64 131072
