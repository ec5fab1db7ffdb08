#!/bin/bash
# The swap race of an elevated edit (Wine runs every program elevated): EDITS
# edits of a standard user's prefs.js (chown 1234) while the user's profile
# folder is swapped with a link to a protected folder by rename-exchange in
# a tight loop, through the DLL of BEFORE and this tree's, in both widths;
# the count of edits after which the protected prefs.js had changed (or gone)
# (bench/swap_race_bench.cpp).
#
# What remains after is a property of Wine, not of Windows. Wine's server
# builds the target of a rename relative to a folder's handle from the path
# that handle was opened under (its final path) and the new name, and the
# kernel resolves that path again; the same holds for the source, the
# temporary file's own path. The edit checks before each try of its rename
# that this path still leads to the folder's own file index, and refuses
# otherwise (which closes the window an attacker can hold open, with a hold
# on their own file, for the rename's retries). A swap that lands between
# that check and the server's rename, or between the kernel's lookups of the
# source and the target, still steers it: 0 to 2 in 1,500 edits against
# a loop of some 100,000 swaps a second. On Windows the rename goes by the
# handle and no swap steers it.
# usage: bench/swap_race.sh [WIN_BUILD_DIR] [BEFORE] [EDITS] [RUNS]
#   (defaults: build/win, main, 1500 edits, 2 runs of each)
set -euo pipefail
. "$(dirname "$0")/wine_bench.sh"
win=$(realpath -m "${1:-$root/build/win}")
before_rev=$(git -C "$root" rev-parse --short "${2:-main}")
edits=${3:-1500}
runs=${4:-2}
wine_bench_build "$win" swap_race_bench
cmake --build "$win/x64" --target swap_race_bench -j "$(nproc)" >/dev/null
wine_bench_up "$win" "$win/x64"
work=$(mktemp -d "$win/bench-swap-race.XXXXXX")
swapper=
bench_cleanup() {
  [ -z "$swapper" ] || kill "$swapper" 2>/dev/null || true
  rm -rf "$work"
}
bench_dll_of "$before_rev" "$work/before-x86.dll"
cmake --build "$root/build/bench-rev/build-$before_rev" --target setupaid_x64 -j "$(nproc)" >/dev/null
cp "$root/build/bench-rev/build-$before_rev/x64/bin/setupaid.dll" "$work/before-x64.dll"
cp "$win/bin/setupaid.dll" "$work/after-x86.dll"
cp "$win/x64/bin/setupaid.dll" "$work/after-x64.dll"

race() {  # width which run
  local case=$work/$1-$2-$3 build=$win swaps
  [ "$1" = x64 ] && build=$win/x64
  mkdir -p "$case/prot" "$case/users/alice/profile"
  chmod 755 "$case/prot"
  printf 'protected prefs\r\n' >"$case/prot/prefs.js"
  printf 'keep\r\nadded\r\n' >"$case/users/alice/profile/prefs.js"
  ln -s ../../prot "$case/users/alice/decoy"
  chown -h 1234 "$case/users/alice" "$case/users/alice/profile" \
    "$case/users/alice/profile/prefs.js" "$case/users/alice/decoy"
  # RENAME_EXCHANGE (2) through renameat2 (316 on x86-64), until stopped.
  perl -e 'my ($a, $b, $s) = @ARGV; my $n = 0;
    until (-e $s) { syscall(316, -100, $a, -100, $b, 2) == 0 or die; ++$n } print "$n\n"' \
    "$case/users/alice/profile" "$case/users/alice/decoy" "$case/stop" >"$case/swaps" &
  swapper=$!
  result=$("$root/tools/wine-run" "$build/wineprefix" "$build/bin/swap_race_bench.exe" \
    "$(winpath "$case")" "$(winpath "$work/$2-$1.dll")" "$edits" | tr -d '\r')
  touch "$case/stop"
  wait "$swapper"
  swapper=
  swaps=$(cat "$case/swaps")
  printf '%-4s %-6s run %s: %s during %s swaps\n' "$1" "$2" "$3" "$result" "$swaps"
}

echo "before: $before_rev, after: this tree; $edits edits a run; changed= counts the edits"
echo "after which the protected file had changed"
for width in x86 x64; do
  for run in $(seq "$runs"); do
    race "$width" before "$run"
    race "$width" after "$run"
  done
done
