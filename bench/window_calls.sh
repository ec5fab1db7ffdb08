#!/bin/bash
# The longest time the installer's wizard goes without answering during each
# long call of tools/window-calls.sh (Inno Setup's NextButtonClick and an
# NSIS leave function; pinged with WM_NULL every 50 ms from another
# process), through the DLL of BEFORE and this tree's, in one run; then the
# 1 KB small edit (ordinal 14) of each, from a console thread and from a
# thread that shows a window (bench/small_edit_bench.cpp).
# usage: bench/window_calls.sh [WIN_BUILD_DIR] [BEFORE] [ROUNDS]
#   BEFORE: a revision (default: where this branch left main) or a DLL's
#   path; ROUNDS of the small edit: 300
set -euo pipefail
. "$(dirname "$0")/wine_bench.sh"
win=$(realpath -m "${1:-$root/build/win}")
before=${2:-$(git -C "$root" merge-base HEAD main)}
rounds=${3:-300}
wine_bench_build "$win" setupaid installer_probe spawn_sleep kvstore_standin small_edit_bench
work=$(mktemp -d "$win/bench-window.XXXXXX")
bench_cleanup() { rm -rf "$work"; }
trap bench_cleanup EXIT
if [ -f "$before" ]; then cp "$before" "$work/before.dll"; else bench_dll_of "$before" "$work/before.dll"; fi
cp "$win/bin/setupaid.dll" "$work/after.dll"
for side in before after; do
  "$root/tools/window-calls.sh" "$win" "$work/$side.dll" >"$work/$side.txt"
done
echo "the longest time without an answer (ms), and how often IsHungAppWindow was true"
printf '  %-14s %22s %22s\n' case before after
while read -r installer name _ gap _ _ hung _; do
  read -r _ _ _ gap2 _ _ hung2 _ <<<"$(grep "^$installer $name gap " "$work/after.txt")"
  printf '  %-14s %14s (hung %2s) %14s (hung %2s)\n' "$installer $name" "$gap" "$hung" "${gap2:--}" "${hung2:--}"
done < <(grep ' gap ' "$work/before.txt")
echo "page code runs per case (1: the click 2 s into the call was dropped), before / after:"
for installer in inno nsis; do
  printf '  %s:' "$installer"
  for name in held rewrite walk spawn; do
    printf ' %s %s/%s' "$name" "$(sed -n "s/^$installer $name .* begins \([0-9]*\) .*/\1/p" "$work/before.txt")" \
      "$(sed -n "s/^$installer $name .* begins \([0-9]*\) .*/\1/p" "$work/after.txt")"
  done
  echo
done
grep 'quit seen' "$work/before.txt" | sed 's/^/  before: /'
grep 'quit seen' "$work/after.txt" | sed 's/^/  after:  /'

wine_bench_up "$win"
trap 'wine_bench_cleanup' EXIT
dlls=("$(winpath "$work/before.dll")" "$(winpath "$work/after.dll")")
for thread in console window; do
  mkdir "$work/$thread"
  flag=()
  [ "$thread" = window ] && flag=(--window)
  "$root/tools/wine-run" "$win/wineprefix" "$win/bin/small_edit_bench.exe" edit \
    "$(winpath "$work/$thread")" 1024 "$rounds" "${flag[@]}" "${dlls[@]}"
done
