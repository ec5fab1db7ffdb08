#!/bin/bash
# What waiting out other programs' holds costs SearchReplaceFileLine.
# 1. Nothing holds the file: the DLL of BEFORE (a revision without the file
#    layer's retries) against this tree's DLL, alternating, on the 60 MB,
#    1-million-line file and on a 1 KB prefs.js.
# 2. Another process holds the file for 300 ms and for 1.5 s, in share mode 0
#    (the open waits) and read (the rename waits): the call should take the
#    hold plus at most about 100 ms.
# usage: bench/busy_machine.sh [BEFORE] [WIN_BUILD_DIR]
#   (defaults: the parent of the commit that added textfile/file_access.cpp,
#   and build/win)
set -euo pipefail
. "$(dirname "$0")/wine_bench.sh"
win=$(realpath -m "${2:-$root/build/win}")
before_rev=${1:-$(git -C "$root" log --diff-filter=A --format=%H -1 -- textfile/file_access.cpp)^}

wine_bench_build "$win" timed_rewrite_host
wine_bench_up "$win"
work=$(mktemp -d "$win/bench-busy-machine.XXXXXX")
bench_cleanup() { rm -rf "$work"; }

bench_prefs_file "$work/big.js"
head -c 1000 "$work/big.js" >"$work/small.js"
host() { "$root/tools/wine-run" "$win/wineprefix" "$win/bin/timed_rewrite_host.exe" "$@"; }
before_dll=$(winpath "$work/before.dll")
after_dll=$(winpath "$work/after.dll")
bench_dll_of "$before_rev" "$work/before.dll"
cp "$win/bin/setupaid.dll" "$work/after.dll"

echo "before: $(git -C "$root" rev-parse --short "$before_rev"), after: this tree"
printf '%-40s %12s %12s\n' "nothing holds the file (median ms)" "before" "after"
for file in big small; do
  repeats=$([ $file = big ] && echo 1 || echo 200)
  b=() a=()
  for round in 1 2 3 4 5; do
    b+=("$(field median_ms "$(host "$before_dll" "$(winpath "$work/$file.js")" $repeats "$key" '' '' "$new")")")
    a+=("$(field median_ms "$(host "$after_dll" "$(winpath "$work/$file.js")" $repeats "$key" '' '' "$new")")")
  done
  label=$([ $file = big ] && echo "60 MB file, 5 rounds" || echo "1 KB prefs.js, 5 rounds of 200 calls")
  printf '%-40s %12s %12s   (rounds: before %s; after %s)\n' "$label" "$(median "${b[@]}")" \
    "$(median "${a[@]}")" "${b[*]}" "${a[*]}"
done

printf '\n%-40s %12s %12s %12s\n' "held by another process (ms)" "median" "least" "most"
for hold in 300 1500; do
  for share in 0 1; do
    out=$(host "$after_dll" "$(winpath "$work/small.js")" 5 "$key" '' '' "$new" $share $hold)
    printf '%-40s %12s %12s %12s   overshoot %s ms\n' "hold $hold ms, share mode $share, 5 calls" \
      "$(field median_ms "$out")" "$(field min_ms "$out")" "$(field max_ms "$out")" \
      "$(awk -v m="$(field median_ms "$out")" -v h=$hold 'BEGIN { printf "%.0f", m - h }')"
  done
done
