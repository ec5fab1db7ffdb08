#!/bin/bash
# The example installer with its pages under Xvfb, through
# tools/installer-window.sh: the script runs to its end and its three
# screenshots are real pictures; while the program folder page's set-up tool
# runs, every key posted to the page shows before the tool ends through
# SetupaidWinSpawn, each within 500 ms (a bound for a loaded machine: it
# takes a few ms), and at most the last one or so does through ExecWait.
# Skipped (77) without Xvfb.
# usage: installer_window_test.sh SCRIPT BUILD_DIR WORK_DIR
set -u
script=$1 build=$2 work=$3
command -v Xvfb >/dev/null || { echo "Xvfb is not installed: skipped" && exit 77; }
rm -rf "$work"
mkdir -p "$work"
fail=0
complain() { echo "$*"; fail=1; }

bash "$script" --build "$build" --shots "$work" >"$work/out.txt" 2>&1 ||
  complain "installer-window.sh failed: $?"
cat "$work/out.txt"

# keys N  shown before the end S  not shown at the end M  median D ms  max D ms
figures() {  # label: N S max
  sed -nE "s/^ *$1 +keys ([0-9]+) +shown before the end ([0-9]+) .* max (>?[0-9.]+) ms$/\1 \2 \3/p" "$work/out.txt"
}
read -r keys before max <<<"$(figures SetupaidWinSpawn)"
if [ -z "${keys:-}" ]; then
  complain "no figures for SetupaidWinSpawn"
else
  [ "$keys" -ge 40 ] || complain "SetupaidWinSpawn: only $keys keys posted while the tool ran"
  [ "$before" -eq "$keys" ] || complain "SetupaidWinSpawn: $before of $keys keys shown before the tool ended"
  awk -v m="$max" 'BEGIN { exit !(m !~ />/ && m <= 500) }' ||
    complain "SetupaidWinSpawn: a key took $max ms, want at most 500"
fi
read -r keys before max <<<"$(figures ExecWait)"
if [ -z "${keys:-}" ]; then
  complain "no figures for ExecWait"
else
  [ "$keys" -ge 40 ] || complain "ExecWait: only $keys keys posted while the tool ran"
  [ "$before" -le 1 ] || complain "ExecWait: $before keys shown before the tool ended, want at most 1"
fi

convert=/usr/bin/convert
[ -x "$convert" ] || convert=convert
for page in welcome custom finished; do
  png=$work/installer-$page-page.png
  got=$("$convert" "$png" -format '%m %k %[fx:standard_deviation]' info: 2>/dev/null)
  read -r format colours deviation <<<"$got"
  { [ "${format:-}" = PNG ] && [ "${colours:-0}" -ge 16 ] &&
    awk -v d="$deviation" 'BEGIN { exit !(d > 0.05) }'; } ||
    complain "$png is not a real picture (format, colours, deviation: ${got:-none})"
done

[ "$fail" -eq 0 ] && echo "the installer's pages are pictures, and its page answers during SetupaidWinSpawn only"
exit "$fail"
