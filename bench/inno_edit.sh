#!/bin/bash
# The line edit of an Inno Setup script: the Pascal loop an author would
# write (LoadStringsFromFile, drop the key lines, add the new one,
# SaveStringsToFile) against SearchReplaceFileLineResultW, on the same
# 100,000-line file, in one real Setup, alternating, and whether both give
# the same bytes. Setup runs under Xvfb in the Inno tests' prefix. The file
# is ASCII with CR LF line ends, where both ways give the same bytes; the
# Pascal way cannot for others: SaveStringsToFile writes the ANSI code page
# (a UTF-8 file's other characters and its mark do not come back as they
# were) and LoadStringsFromFile does not read UTF-16LE.
# usage: bench/inno_edit.sh [WIN_BUILD_DIR] [ROUNDS]   (defaults: build/win, 7)
set -euo pipefail
. "$(dirname "$0")/wine_bench.sh"
win=$(realpath -m "${1:-$root/build/win}")
rounds=${2:-7}
wine_bench_build "$win" dist
compiler=$win/inno/compiler prefix=$win/inno/wineprefix
work=$(mktemp -d "$win/bench-inno.XXXXXX")
. "$root/tests/inno/run_setup.sh"
inno_up
trap 'inno_down; rm -rf "$work"' EXIT

# 100,000 lines of about 50 bytes, CR LF, 100 of which carry the key.
awk 'BEGIN { for (i = 1; i <= 100000; i++)
  if (i % 1000 == 0) printf "user_pref(\"bench.drop.key\", %d);\r\n", i
  else printf "user_pref(\"bench.pref.%06d\", \"value of line %d\");\r\n", i, i }' >"$work/prefs.js"
inno_compile "$root/bench/inno_edit.iss" "$work" \
  "SetupaidDllSource=$(win "$(ls "$win"/dist/setupaid-*/x86/setupaid.dll | head -1)")" >/dev/null
inno_run "$work/inno-edit-bench.exe" "$work/bench.log" "/FILE=$(win "$work/prefs.js")" \
  "/ROUNDS=$rounds" || true
read -ra pascal <<<"$(sed -n 's/.*bench: pascal=\([0-9]*\) ok=1/\1/p' "$work/bench.log" | tr '\n' ' ')"
read -ra dll <<<"$(sed -n 's/.*bench: dll=\([0-9]*\) ok=1/\1/p' "$work/bench.log" | tr '\n' ' ')"
[ "${#pascal[@]}" -eq "$rounds" ] && [ "${#dll[@]}" -eq "$rounds" ] ||
  { echo "inno_edit: not every round ran"; grep bench: "$work/bench.log"; exit 1; }
echo "100,000 lines, $(stat -c %s "$work/prefs.js") bytes, $rounds rounds each (GetTickCount, ms):"
echo "  Pascal loop: ${pascal[*]} (median $(median "${pascal[@]}") ms)"
echo "  SearchReplaceFileLineResultW: ${dll[*]} (median $(median "${dll[@]}") ms)"
if cmp -s "$work/prefs.js.pascal" "$work/prefs.js.dll"; then
  echo "  the same bytes: yes"
else
  echo "  the same bytes: no ($(cmp "$work/prefs.js.pascal" "$work/prefs.js.dll" | head -1))"
fi
