#!/bin/bash
# Small edits at the floor: ordinal 14 on a prefs.js of 1 KB, 16 KB and
# 256 KB, and ordinal 15 over 8 profiles, through the DLL of BEFORE and this
# tree's, against the floor of a crash-safe rewrite of the same bytes in the
# same process, alternating (bench/small_edit_bench.cpp); 1 KB from a thread
# that shows a window, as an installer's wizard does; the W form and
# the 64-bit DLL (in its own prefix, against its own floor) at 1 KB; then
# the Wine server requests of one 1 KB edit of each and of the floor,
# counted in Wine's server trace (wineserver -d2).
# usage: bench/small_edit.sh [WIN_BUILD_DIR] [BEFORE] [ROUNDS]
#   (defaults: build/win, the parent of the commit that added this bench,
#   and 300 rounds; 256 KB and the walk take a third of them)
set -euo pipefail
. "$(dirname "$0")/wine_bench.sh"
win=$(realpath -m "${1:-$root/build/win}")
before_rev=$(git -C "$root" rev-parse --short \
  "${2:-$(git -C "$root" log --diff-filter=A --format=%H -1 -- bench/small_edit_bench.cpp)^}")
rounds=${3:-300}
wine_bench_build "$win" small_edit_bench
cmake --build "$win/x64" --target small_edit_bench -j "$(nproc)" >/dev/null
wine_bench_up "$win" "$win/x64"
work=$(mktemp -d "$win/bench-small-edit.XXXXXX")
bench_cleanup() { rm -rf "$work"; }
bench_dll_of "$before_rev" "$work/before.dll"
cp "$win/bin/setupaid.dll" "$work/after.dll"
cp "$win/x64/bin/setupaid.dll" "$work/x64.dll"
run() { "$root/tools/wine-run" "$win/wineprefix" "$win/bin/small_edit_bench.exe" "$@"; }
dlls=("$(winpath "$work/before.dll")" "$(winpath "$work/after.dll")")

echo "before: $before_rev, after: this tree; medians in ms, ratios to the floor"
for bytes in 1024 16384 262144; do
  n=$([ "$bytes" -gt 100000 ] && echo $((rounds / 3)) || echo "$rounds")
  mkdir "$work/e$bytes"
  run edit "$(winpath "$work/e$bytes")" "$bytes" "$n" "${dlls[@]}"
done
mkdir "$work/walk"
run walk "$(winpath "$work/walk")" $((rounds / 3)) "${dlls[@]}"
mkdir "$work/window"
run edit "$(winpath "$work/window")" 1024 "$rounds" --window "${dlls[@]}"
mkdir "$work/wide"
run edit "$(winpath "$work/wide")" 1024 "$rounds" --wide "${dlls[@]}"
mkdir "$work/e64"
"$root/tools/wine-run" "$win/x64/wineprefix" "$win/x64/bin/small_edit_bench.exe" edit \
  "$(winpath "$work/e64")" 1024 "$rounds" "$(winpath "$work/x64.dll")"

# The server trace of one floor and one edit, between the bench's marks, in
# the bench's own thread: the prefix's server is replaced by one that traces.
count() {
  local trace=$work/trace-$1.txt
  mkdir "$work/count-$1"
  (
    export WINEPREFIX=$win/wineprefix
    . "$root/tools/wine-env"
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    wineserver -f -p -d2 </dev/null >/dev/null 2>"$trace" &
    # The prefix's services up and settled first, so that the marks hold
    # little of theirs.
    "$wine" cmd.exe /c exit </dev/null >/dev/null 2>&1 || true
    sleep 2
    "$wine" "$win/bin/small_edit_bench.exe" count "$(winpath "$work/count-$1")" \
      "$(winpath "$work/$1.dll")" >/dev/null 2>&1
    wineserver -k 2>/dev/null || true
    wait
  )
  awk -v who="$1" '
    /small-edit-mark-1/ { part = "floor"; thread = $1; next }
    /small-edit-mark-2/ { part = who; next }
    /small-edit-mark-3/ { part = ""; next }
    part != "" && /^[0-9a-f]+: [a-z_]+\(/ && !/\) = / {
      all[part]++
      if ($1 != thread) next
      name = $2; sub(/\(.*/, "", name)
      requests[part]++
      if (name == "create_file" || name == "open_file_object") opens[part]++
      if (name == "close_handle") closes[part]++
      if (name == "ioctl") ioctls[part]++
      if (name == "select") waits[part]++
    }
    END {
      for (p in requests) printf "%-8s requests %3d (%3d in all processes): opens %2d, closes %2d, ioctls %d, waits %d\n",
        p, requests[p], all[p], opens[p], closes[p], ioctls[p], waits[p]
    }' "$trace" | sort -r
}
echo
echo "one 1 KB edit, in Wine's server trace: the requests of the calling thread"
count before
count after | grep -v '^floor'
