#!/bin/bash
# The installer that handles a failed rewrite itself, run silently under
# Wine: on a missing settings.cfg it records the error code, ends through
# Abort with NSIS's status 2, runs .onInstFailed and removes its $PLUGINSDIR;
# with the file there it rewrites it and ends with 0.
# usage: failure_example_test.sh WINE_RUN PREFIX NSIS_DIR WORK_DIR
set -u
wine_run=$1 prefix=$2 nsis=$3 work=$4
rm -rf "$work"
mkdir -p "$work"
fail=0
complain() { echo "$case: $*"; fail=1; }
win() { printf 'Z:%s' "${1//\//\\}"; }
install() {  # dir
  "$wine_run" "$prefix" cmd /c "$(win "$nsis/failure-example.exe") /S /D=$(win "$1")" >"$1.out" 2>&1
}
# The plug-in directory the log names, as a path on this side.
plugins_left() {
  local dir
  dir=$(tr -d '\r' <"$1" | sed -n 's/^plugins=//p')
  [ -n "$dir" ] || { echo "no plug-in directory recorded"; return; }
  dir=$("$wine_run" "$prefix" winepath -u "$dir" 2>/dev/null | tr -d '\r')
  # Its parent, the temp folder, must be there, or the check proves nothing.
  [ -n "$dir" ] && [ -d "$(dirname "$dir")" ] || { echo "cannot find the temp folder of '$dir'"; return; }
  [ -e "$dir" ] && echo "$dir"
}

case=missing
dir="$work/missing file"
mkdir -p "$dir"
install "$dir"
status=$?
[ "$status" -eq 2 ] || { complain "exit status $status, want 2 (aborted)"; cat "$dir.out"; }
log="$dir/setupaid-failure.log"
diff <(printf 'SearchReplaceFileLineResult=0x80070002\nonInstFailed\n') \
  <(tr -d '\r' <"$log" | grep -v '^plugins=') || complain "the log differs (above: want <, got >)"
left=$(plugins_left "$log")
[ -z "$left" ] || complain "plug-in directory left: $left"

case=present
dir="$work/present file"
mkdir -p "$dir"
printf 'language=en\r\nupdate.channel=beta\r\n' >"$dir/settings.cfg"
install "$dir"
status=$?
[ "$status" -eq 0 ] || { complain "exit status $status, want 0"; cat "$dir.out"; }
[ "$(cat "$dir/settings.cfg")" = $'language=en\r\nupdate.channel=stable\r' ] ||
  complain "settings.cfg: $(cat -A "$dir/settings.cfg")"
grep -q '^onInstFailed' "$dir/setupaid-failure.log" && complain ".onInstFailed ran"
left=$(plugins_left "$dir/setupaid-failure.log")
[ -z "$left" ] || complain "plug-in directory left: $left"

[ "$fail" -eq 0 ] && echo "the failure example reported, aborted and cleaned up"
exit "$fail"
