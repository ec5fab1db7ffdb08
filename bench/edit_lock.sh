#!/bin/bash
# What the edit lock costs SearchReplaceFileLine, and what it buys: the DLL of
# BEFORE (a revision without the lock) against this tree's DLL, alternating,
# 5 rounds each.
# 1. One editor: the median call on a 1 KB prefs.js (200 calls a round, each
#    on a fresh copy) and the 60 MB, 1-million-line rewrite (one call a
#    round); the median of the rounds.
# 2. Four editor processes appending 100 lines each to one 1 KB file at once
#    (tests/fixtures/line_appender): the time from their start together to
#    the last one's end, and the lines the file holds at the end.
# usage: bench/edit_lock.sh [WIN_BUILD_DIR] [BEFORE]
#   (defaults: build/win, and the parent of the commit that added
#   textfile/edit_lock.cpp)
set -euo pipefail
. "$(dirname "$0")/wine_bench.sh"
win=$(realpath -m "${1:-$root/build/win}")
before_rev=$(git -C "$root" rev-parse --short \
  "${2:-$(git -C "$root" log --diff-filter=A --format=%H -1 -- textfile/edit_lock.cpp)^}")
wine_bench_build "$win" timed_rewrite_host edit_lock_bench
wine_bench_up "$win"
work=$(mktemp -d "$win/bench-edit-lock.XXXXXX")
bench_cleanup() { rm -rf "$work"; }

bench_prefs_file "$work/big.js"
head -c 1000 "$work/big.js" >"$work/small.js"
run() { "$root/tools/wine-run" "$win/wineprefix" "$win/bin/$1" "${@:2}"; }
bench_dll_of "$before_rev" "$work/before.dll"
cp "$win/bin/setupaid.dll" "$work/after.dll"

echo "before: $before_rev, after: this tree"
printf '%-44s %10s %10s\n' "one editor (median ms)" "before" "after"
for file in small big; do
  repeats=$([ $file = big ] && echo 1 || echo 200)
  b=() a=()
  for _ in 1 2 3 4 5; do
    for dll in before after; do
      out=$(run timed_rewrite_host.exe "$(winpath "$work/$dll.dll")" "$(winpath "$work/$file.js")" \
        "$repeats" "$key" '' '' "$new")
      if [ $dll = before ]; then b+=("$(field median_ms "$out")"); else a+=("$(field median_ms "$out")"); fi
    done
  done
  label=$([ $file = big ] && echo "60 MB file, 1 call a round" || echo "1 KB prefs.js, 200 calls a round")
  printf '%-44s %10s %10s   (rounds: before %s; after %s)\n' "$label" "$(median "${b[@]}")" \
    "$(median "${a[@]}")" "${b[*]}" "${a[*]}"
done

printf '\n%-44s %10s %10s %14s\n' "4 editors x 100 lines, one file at once" "median ms" "failed" "lines kept"
declare -A times kept failed=([before]=0 [after]=0)
for _ in 1 2 3 4 5; do
  for dll in before after; do
    out=$(run edit_lock_bench.exe "$(winpath "$work/$dll.dll")" "$(winpath "$work/shared.js")" 4 100)
    times[$dll]+=" $(field wall_ms "$out")"
    kept[$dll]+=" $(field lines "$out")"
    failed[$dll]=$((failed[$dll] + $(field failed_calls "$out")))
  done
done
for dll in before after; do
  # shellcheck disable=SC2086
  printf '%-44s %10s %10s %14s   (rounds: ms%s; lines%s)\n' "$dll" "$(median ${times[$dll]})" \
    "${failed[$dll]}" "$(median ${kept[$dll]}) of 400" "${times[$dll]}" "${kept[$dll]}"
done
