#!/bin/bash
# The W form against the ANSI one: SearchReplaceFileLine and
# SearchReplaceFileLineW on the 60 MB, 1-million-line file (its 1,000 key
# lines dropped, a line appended), alternating, 7 rounds of one call each on
# a fresh copy, and the same on its UTF-16LE twin (120 MB); the medians and
# the W form's time as a share of the ANSI form's. Then the size of the DLL
# as the package ships it (at most 64 KB).
# usage: bench/w_forms.sh [WIN_BUILD_DIR]   (default build/win)
set -euo pipefail
. "$(dirname "$0")/wine_bench.sh"
win=$(realpath -m "${1:-$root/build/win}")
wine_bench_build "$win" timed_rewrite_host dist
wine_bench_up "$win"
work=$(mktemp -d "$win/bench-w-forms.XXXXXX")
bench_cleanup() { rm -rf "$work"; }

bench_prefs_file "$work/bytes.js"
bench_utf16_file "$work/bytes.js" "$work/utf16.js"
dll=$(winpath "$win/bin/setupaid.dll")
call() {  # [--wide] file
  "$root/tools/wine-run" "$win/wineprefix" "$win/bin/timed_rewrite_host.exe" "${@:1:$#-1}" "$dll" \
    "$(winpath "$work/${!#}")" 1 "$key" '' '' "$new"
}
printf '%-34s %10s %10s %8s\n' "rewrite (median ms)" ANSI W "W/ANSI"
for file in bytes.js utf16.js; do
  a=() w=()
  for round in 1 2 3 4 5 6 7; do
    a+=("$(field median_ms "$(call "$file")")")
    w+=("$(field median_ms "$(call --wide "$file")")")
  done
  label=$([ $file = bytes.js ] && echo "60 MB of bytes" || echo "120 MB of UTF-16LE")
  printf '%-34s %10s %10s %8s   (rounds: ANSI %s; W %s)\n' "$label" "$(median "${a[@]}")" \
    "$(median "${w[@]}")" \
    "$(awk -v a="$(median "${a[@]}")" -v w="$(median "${w[@]}")" 'BEGIN { printf "%.3f", w / a }')" \
    "${a[*]}" "${w[*]}"
done
echo
packaged_size x86 131072
