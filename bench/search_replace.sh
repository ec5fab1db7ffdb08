#!/bin/bash
# Times the rewrite of prefs-like files (drop the lines with one key, one in
# a thousand, and append a line): 60 MB of 1 million lines, 600 MB and 5 GB of
# the same, and one line of 1 GB. Each through SearchReplaceFileLine in the
# DLL under Wine, the portable core natively, GNU sed -i and cp of the file:
# wall time, ratio to sed and peak resident memory read from outside, RUNS
# times each (the spread is shown). The 5 GB file needs 20 GB free.
# usage: bench/search_replace.sh [WIN_BUILD_DIR] [NATIVE_BUILD_DIR] [RUNS]
#   (defaults: build/win; build/bench-native, a Release build made here; 3)
set -euo pipefail
. "$(dirname "$0")/wine_bench.sh"
win=$(realpath -m "${1:-$root/build/win}")
native=$(realpath -m "${2:-$root/build/bench-native}")
runs=${3:-3}
jobs=$(nproc)

wine_bench_build "$win" search_replace_host
[ -f "$native/CMakeCache.txt" ] || cmake -S "$root" -B "$native" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$native" --target search_replace_native bench_run -j "$jobs" >/dev/null
wine_bench_up "$win"
work=$(mktemp -d "$win/bench-search-replace.XXXXXX")
bench_cleanup() { rm -rf "$work"; }

run="$native/bench_run"
host=("$root/tools/wine-run" "$win/wineprefix" "$win/bin/search_replace_host.exe")
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
free_gb() { df -Pk "$work" | awk 'NR == 2 { printf "%d", $4 / 1048576 }'; }
# The smallest and the largest of a list of numbers, and their median.
spread() { tr ' ' '\n' <<<"$*" | sort -g | awk '{ v[NR] = $1 } END {
  printf "%s (%s..%s)", v[int((NR + 1) / 2)], v[1], v[NR] }'; }

bench_prefs_file "$work/60mb.js"
printf 'user_pref("browser.setting", 1);\r\n' >"$work/one.js"

# The call on a one-line file: the memory any call takes under Wine.
cp "$work/one.js" "$work/t.js"
"${host[@]}" "$(winpath "$work/t.js")" "$key" "$new" >/dev/null  # brings Wine's files in
base_kb=$(field maxrss_kb "$("$run" "${host[@]}" "$(winpath "$work/t.js")" "$key" "$new")")
bound_kb=$((base_kb + 16 * 1024))
echo "one-line file: host peak $base_kb KB; memory target for every size: at most $bound_kb KB"
echo "runs: $runs; figures are median (smallest..largest)"
echo

declare -A median
# bench NAME FILE: runs of each tool on a fresh copy of FILE.
bench() {
  local name=$1 file=$2 size
  size=$(stat -c %s "$file")
  local dll=() dll_process=() dll_kb=() core=() core_process=() core_kb=() sed_ms=() sed_kb=()
  local cp_ms=() cp_kb=() same=same
  for ((r = 0; r < runs; r++)); do
    cp "$file" "$work/t.js"
    out=$("$run" "${host[@]}" "$(winpath "$work/t.js")" "$key" "$new" | tr '\n' ' ')
    dll+=("$(field call_ms "$out")") dll_process+=("$(field wall_ms "$out")")
    dll_kb+=("$(field maxrss_kb "$out")")
    mv "$work/t.js" "$work/dll.js"
    cp "$file" "$work/t.js"
    out=$("$run" "$native/search_replace_native" "$work/t.js" "$key" "$new" | tr '\n' ' ')
    core+=("$(field core_ms "$out")") core_process+=("$(field wall_ms "$out")")
    core_kb+=("$(field maxrss_kb "$out")")
    cmp -s "$work/t.js" "$work/dll.js" || same="DIFFERENT from the native core's"
    rm -f "$work/t.js"
    cp "$file" "$work/t.js"
    # The append first: a d on the last line would end the cycle before it.
    out=$("$run" sed -i -e "\$a $new"$'\r' -e "/$key/Id" "$work/t.js")
    sed_ms+=("$(field wall_ms "$out")") sed_kb+=("$(field maxrss_kb "$out")")
    cmp -s "$work/t.js" "$work/dll.js" || same="DIFFERENT from sed's"
    rm -f "$work/t.js" "$work/dll.js"
    out=$("$run" cp "$file" "$work/t.js")
    cp_ms+=("$(field wall_ms "$out")") cp_kb+=("$(field maxrss_kb "$out")")
    rm -f "$work/t.js"
  done
  local s
  s=$(spread "${sed_ms[@]}")
  local sed_median=${s%% *}
  echo "$name: $size bytes; DLL output $same"
  printf '  %-30s %-26s %-9s %s\n' "run" "wall ms" "vs sed" "peak KB"
  row() {  # LABEL TIMES... -- KBS...
    local label=$1 times=() kbs=()
    shift
    while [ "$1" != -- ]; do times+=("$1"); shift; done
    shift
    kbs=("$@")
    local t
    t=$(spread "${times[@]}")
    printf '  %-30s %-26s %-9s %s\n' "$label" "$t" "$(ratio "${t%% *}" "$sed_median")x" \
      "$(spread "${kbs[@]}")"
  }
  row "DLL call under Wine" "${dll[@]}" -- "${dll_kb[@]}"
  row "DLL host process" "${dll_process[@]}" -- "${dll_kb[@]}"
  row "native core" "${core[@]}" -- "${core_kb[@]}"
  row "native core process" "${core_process[@]}" -- "${core_kb[@]}"
  row "sed -i" "${sed_ms[@]}" -- "${sed_kb[@]}"
  row "cp" "${cp_ms[@]}" -- "${cp_kb[@]}"
  s=$(spread "${dll[@]}")
  median[$name.dll]=${s%% *}
  median[$name.dll_ratio]=$(ratio "${s%% *}" "$sed_median")
  s=$(spread "${core[@]}")
  median[$name.core]=${s%% *}
  median[$name.core_ratio]=$(ratio "${s%% *}" "$sed_median")
  s=$(spread "${cp_ms[@]}")
  median[$name.cp]=${s%% *}
  median[$name.sed]=$sed_median
  if [ "$name" = "5 GB" ]; then
    median[$name.cp_ratio]=$(ratio "${median[5 GB.cp]}" "${median[600 MB.cp]}")
    median[$name.sed_ratio]=$(ratio "$sed_median" "${median[600 MB.sed]}")
  fi
  median[$name.peak]=$(tr ' ' '\n' <<<"${dll_kb[*]}" | sort -n | tail -n 1)
  echo
}

fail=0
bench "60 MB" "$work/60mb.js"
for ((i = 0; i < 10; i++)); do cat "$work/60mb.js"; done >"$work/600mb.js"
bench "600 MB" "$work/600mb.js"
have_5gb=0
if [ "$(free_gb)" -ge 20 ]; then
  # 8 times 600 MB and 4 times 60 MB: 84 million lines.
  for ((i = 0; i < 12; i++)); do cat "$work/$( ((i < 8)) && echo 600mb || echo 60mb).js"; done \
    >"$work/5gb.js"
  rm -f "$work/60mb.js"
  size_5gb=$(stat -c %s "$work/5gb.js")
  bench "5 GB" "$work/5gb.js"
  rm -f "$work/5gb.js"
  have_5gb=1
else
  rm -f "$work/60mb.js"
  echo "5 GB: SKIPPED, $(free_gb) GB free here and it needs 20"
  echo
fi
size_600=$(stat -c %s "$work/600mb.js")
rm -f "$work/600mb.js"
{
  printf 'user_pref("long", "'
  head -c $((1024 * 1024 * 1024)) /dev/zero | tr '\0' a
  printf '");\r\n'
} >"$work/1gb-line.js"
bench "1 GB line" "$work/1gb-line.js"
rm -f "$work/1gb-line.js"

echo "targets:"
check() {  # TEXT PASSES
  if [ "$2" = 1 ]; then echo "  met:    $1"; else echo "  MISSED: $1"; fail=1; fi
}
le() { awk -v a="$1" -v b="$2" 'BEGIN { print (a <= b) ? 1 : 0 }'; }
check "DLL call on 60 MB at most 0.5x sed (${median[60 MB.dll_ratio]}x)" \
  "$(le "${median[60 MB.dll_ratio]}" 0.5)"
check "native core on 60 MB at most 0.45x sed (${median[60 MB.core_ratio]}x)" \
  "$(le "${median[60 MB.core_ratio]}" 0.45)"
for name in "60 MB" "600 MB" "5 GB" "1 GB line"; do
  [ -n "${median[$name.peak]:-}" ] || continue
  check "DLL host peak on $name at most $bound_kb KB (${median[$name.peak]} KB)" \
    "$(le "${median[$name.peak]}" "$bound_kb")"
done
if [ $have_5gb = 1 ]; then
  echo "  (5 GB over 600 MB: cp ${median[5 GB.cp_ratio]}x, sed ${median[5 GB.sed_ratio]}x)"
  for tool in dll core; do
    r=$(ratio "${median[5 GB.$tool]}" "${median[600 MB.$tool]}")
    check "$tool time on 5 GB at most 9.5x that on 600 MB (${r}x, for $(ratio "$size_5gb" "$size_600")x the bytes)" \
      "$(le "$r" 9.5)"
  done
fi
exit $fail
