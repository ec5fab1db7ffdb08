#!/bin/bash
# The installer that handles a failed rewrite itself, built as a Unicode and
# as an ANSI 32-bit installer and as an amd64 one (KINDS: unicode ansi, or
# amd64, in a win64 prefix), run silently under Wine: on a missing settings.cfg
# it records the error code, ends through Abort with NSIS's status 2, runs
# .onInstFailed and removes its $PLUGINSDIR; with the file there it rewrites
# it and ends with 0, also in a directory named in the installer's code page
# (Café) and, for the Unicode ones, outside it (日本 Łódź).
# usage: failure_example_test.sh WINE_RUN PREFIX NSIS_DIR WORK_DIR [KINDS]
set -u
. "$(dirname "$0")/run_installer.sh"
# Wine takes the ANSI code page from the locale: 1252 for this one.
export LC_ALL=C.UTF-8
wine_run=$1 prefix=$2 nsis=$3 work=$4
kinds=" ${5:-unicode ansi} "
rm -rf "$work"
mkdir -p "$work"
fail=0
complain() { echo "$case: $*"; fail=1; }
win() { printf 'Z:%s' "${1//\//\\}"; }
install() {  # kind dir
  run_installer "$wine_run" "$prefix" "$2.out" "$(win "$nsis/failure-example-$1.exe") /S /D=$(win "$2")"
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

cases=(
  # kind    directory         settings.cfg
  unicode   "missing file"    absent
  unicode   "present file"    present
  unicode   "日本 Łódź"       present
  ansi      "missing file"    absent
  ansi      "present file"    present
  ansi      "Café"            present
  amd64     "missing file"    absent
  amd64     "present file"    present
  amd64     "日本 Łódź"       present
)
for ((i = 0; i < ${#cases[@]}; i += 3)); do
  kind=${cases[i]} name=${cases[i + 1]} settings=${cases[i + 2]}
  [[ $kinds == *" $kind "* ]] || continue
  case="$kind, $name"
  dir="$work/$kind/$name"
  mkdir -p "$dir"
  [ "$settings" = present ] && printf 'language=en\r\nupdate.channel=beta\r\n' >"$dir/settings.cfg"
  install "$kind" "$dir"
  status=$?
  log="$dir/setupaid-failure.log"
  if [ "$settings" = absent ]; then
    [ "$status" -eq 2 ] || { complain "exit status $status, want 2 (aborted)"; cat "$dir.out"; }
    diff <(printf 'SearchReplaceFileLineResult=0x80070002\nonInstFailed\n') \
      <(tr -d '\r' <"$log" | grep -v '^plugins=') || complain "the log differs (above: want <, got >)"
  else
    [ "$status" -eq 0 ] || { complain "exit status $status, want 0"; cat "$dir.out"; }
    [ "$(cat "$dir/settings.cfg")" = $'language=en\r\nupdate.channel=stable\r' ] ||
      complain "settings.cfg: $(cat -A "$dir/settings.cfg")"
    grep -q '^onInstFailed' "$log" && complain ".onInstFailed ran"
  fi
  left=$(plugins_left "$log")
  [ -z "$left" ] || complain "plug-in directory left: $left"
done

[ "$fail" -eq 0 ] && echo "the failure example reported, aborted and cleaned up"
exit "$fail"
