#!/bin/bash
# Times one rewrite of a 60 MB prefs-like file of 1 million lines (drop the
# 1,000 lines with one key, append a line): SearchReplaceFileLine through the
# DLL under Wine, the portable core natively, GNU sed -i, and cp of the file.
# usage: bench/search_replace.sh [WIN_BUILD_DIR] [NATIVE_BUILD_DIR]
#   (defaults: build/win, and build/bench-native, a Release build made here)
set -euo pipefail
. "$(dirname "$0")/wine_bench.sh"
win=$(realpath -m "${1:-$root/build/win}")
native=$(realpath -m "${2:-$root/build/bench-native}")
jobs=$(nproc)

wine_bench_build "$win" search_replace_host
[ -f "$native/CMakeCache.txt" ] || cmake -S "$root" -B "$native" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$native" --target search_replace_native bench_run -j "$jobs" >/dev/null
wine_bench_up "$win"
work=$(mktemp -d "$win/bench-search-replace.XXXXXX")
bench_cleanup() { rm -rf "$work"; }

key=bench.drop.key
new='user_pref("bench.drop.key", 1);'
awk 'BEGIN {
  for (i = 0; i < 1000000; i++) {
    if (i % 1000 == 7) printf "user_pref(\"bench.drop.key\", \"value %09d abcdef\");\r\n", i
    else printf "user_pref(\"browser.setting.%07d\", \"value %09d a\");\r\n", i, i * 7
  }
}' >"$work/base.js"
size=$(stat -c %s "$work/base.js")
run="$native/bench_run"
field() { sed -n "s/.*$1=\([0-9.]*\).*/\1/p" <<<"$2"; }

cp "$work/base.js" "$work/dll.js"
cp "$work/base.js" "$work/native.js"
cp "$work/base.js" "$work/sed.js"
# One untimed call first, so the DLL and Wine's own files are in memory.
cp "$work/base.js" "$work/warm.js"
"$root/tools/wine-run" "$win/wineprefix" "$win/bin/search_replace_host.exe" \
  "Z:${work//\//\\}\\warm.js" "$key" "$new" >/dev/null

dll_process=$("$run" "$root/tools/wine-run" "$win/wineprefix" "$win/bin/search_replace_host.exe" \
  "Z:${work//\//\\}\\dll.js" "$key" "$new" | tr '\n' ' ')
native_out=$("$run" "$native/search_replace_native" "$work/native.js" "$key" "$new" | tr '\n' ' ')
sed_out=$("$run" sed -i -e "/$key/Id" -e "\$a $new"$'\r' "$work/sed.js")
cp_out=$("$run" cp "$work/base.js" "$work/copy.js")

same() { cmp -s "$1" "$2" && echo "same bytes" || echo "DIFFERENT bytes"; }
call_ms=$(field call_ms "$dll_process")
proc_ms=$(field wall_ms "$dll_process")
core_ms=$(field core_ms "$native_out")
native_ms=$(field wall_ms "$native_out")
sed_ms=$(field wall_ms "$sed_out")
cp_ms=$(field wall_ms "$cp_out")
peak_kb=$(field peak_private_kb "$dll_process")
before_kb=$(field before_kb "$dll_process")
native_kb=$(field maxrss_kb "$native_out")
budget_kb=$(( (2 * size) / 1024 + 16 * 1024 ))
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

echo "file: $size bytes, 1000000 lines; memory target: at most $budget_kb KB"
printf '%-34s %10s %14s  %s\n' "run" "wall ms" "peak KB" "vs sed"
printf '%-34s %10s %14s  %s\n' "DLL call under Wine (in the host)" "$call_ms" \
  "$peak_kb peak" "$(ratio "$call_ms" "$sed_ms")x (target <= 1)"
printf '%-34s %10s %14s  %s\n' "DLL host process under Wine" "$proc_ms" \
  "$(field maxrss_kb "$dll_process") rss" "$(ratio "$proc_ms" "$sed_ms")x"
printf '%-34s %10s %14s  %s\n' "native core (inside the process)" "$core_ms" "$native_kb rss" \
  "$(ratio "$core_ms" "$sed_ms")x (target <= 0.5)"
printf '%-34s %10s %14s  %s\n' "  of which the rules alone" "$(field rules_ms "$native_out")" "" \
  "$(ratio "$(field rules_ms "$native_out")" "$sed_ms")x"
printf '%-34s %10s %14s  %s\n' "  of which read" "$(field read_ms "$native_out")" "" ""
printf '%-34s %10s %14s  %s\n' "  of which write" "$(field write_ms "$native_out")" "" ""
printf '%-34s %10s %14s  %s\n' "  of which flush and rename" "$(field flush_ms "$native_out")" "" ""
printf '%-34s %10s %14s  %s\n' "native core process" "$native_ms" "$native_kb rss" \
  "$(ratio "$native_ms" "$sed_ms")x"
printf '%-34s %10s %14s  %s\n' "sed -i" "$sed_ms" "$(field maxrss_kb "$sed_out") rss" "1.00x"
printf '%-34s %10s %14s  %s\n' "cp" "$cp_ms" "$(field maxrss_kb "$cp_out") rss" \
  "$(ratio "$cp_ms" "$sed_ms")x"
echo "host private bytes before the call: $before_kb KB (Wine reports none; its peak working set is shown)"
echo "DLL vs native output: $(same "$work/dll.js" "$work/native.js"); DLL vs sed: $(same "$work/dll.js" "$work/sed.js")"
fail=0
[ "$peak_kb" -le "$budget_kb" ] || { echo "host peak private bytes over target"; fail=1; }
[ "$native_kb" -le "$budget_kb" ] || { echo "native peak memory over target"; fail=1; }
exit $fail
