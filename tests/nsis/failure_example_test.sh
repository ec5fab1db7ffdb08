#!/bin/bash
# The installer that handles a failed rewrite itself, built as a Unicode and
# as an ANSI 32-bit installer and as an amd64 one (KINDS: unicode ansi, or
# amd64, in a win64 prefix), run silently under Wine: on a missing settings.cfg
# it records the error code, ends through Abort with NSIS's status 2, runs
# .onInstFailed and removes its $PLUGINSDIR; with the file there it rewrites
# it and ends with 0, also in a directory named in the installer's code page
# (Café) and, for the Unicode ones, outside it (日本 Łódź). In a sample
# installation it first walks the profiles: when settings.cfg is missing
# there, .onInstFailed puts every profile's prefs.js back byte for byte (and
# makes none where there was none); when it is there, the walk's edits are
# kept. Either way no journal and no temporary file is left.
# usage: failure_example_test.sh WINE_RUN PREFIX NSIS_DIR KVSTORE_DLL SAMPLE_SCRIPT WORK_DIR [KINDS]
set -u
. "$(dirname "$0")/run_installer.sh"
# Wine takes the ANSI code page from the locale: 1252 for this one.
export LC_ALL=C.UTF-8
wine_run=$1 prefix=$2 nsis=$3 kvstore=$4 sample=$5 work=$6
kinds=" ${7:-unicode ansi} "
rm -rf "$work"
mkdir -p "$work"
fail=0
complain() { echo "$case: $*"; fail=1; }
win() { printf 'Z:%s' "${1//\//\\}"; }
install() {  # kind dir
  run_installer "$wine_run" "$prefix" "$2.out" "$(win "$nsis/failure-example-$1.exe") /S /D=$(win "$2")"
}
# The folder that the log names after KEY= (the plug-in directory, the
# journal), with what it holds, when it is still there.
folder_left() {  # key log
  local dir
  dir=$(tr -d '\r' <"$2" | sed -n "s/^$1=//p")
  [ -n "$dir" ] || { echo "no $1 recorded"; return; }
  dir=$("$wine_run" "$prefix" winepath -u "$dir" 2>/dev/null | tr -d '\r')
  # Its parent (for the plug-ins, the temp folder) must be there, or the
  # check proves nothing.
  [ -n "$dir" ] && [ -d "$(dirname "$dir")" ] || { echo "cannot find the parent of '$dir'"; return; }
  [ -e "$dir" ] && echo "$dir: $(ls -A "$dir")"
}
# Each profile's prefs.js that is not as the sample made it.
profiles_changed() {  # sample dir
  local p
  for p in ann.default bob.work carl.default; do
    cmp -s "$1/before/$p.js" "$1/profiles/$p/prefs.js" || echo "$p"
  done
  cmp -s "$1/before/carl.user.js" "$1/profiles/carl.default/user.js" || echo "carl's user.js"
  [ -e "$1/profiles/dora.new/prefs.js" ] && echo "dora.new has a prefs.js"
  find "$1/suite" "$1/profiles" -name '~sa*'
}

cases=(
  # kind    directory         settings.cfg  profiles
  unicode   "missing file"    absent        none
  unicode   "present file"    present       none
  unicode   "日本 Łódź"       present       none
  unicode   "sample, missing" absent        sample
  unicode   "sample, present" present       sample
  ansi      "missing file"    absent        none
  ansi      "present file"    present       none
  ansi      "Café"            present       none
  ansi      "sample, missing" absent        sample
  amd64     "missing file"    absent        none
  amd64     "present file"    present       none
  amd64     "日本 Łódź"       present       none
  amd64     "sample, missing" absent        sample
  amd64     "sample, present" present       sample
)
for ((i = 0; i < ${#cases[@]}; i += 4)); do
  kind=${cases[i]} name=${cases[i + 1]} settings=${cases[i + 2]} profiles=${cases[i + 3]}
  [[ $kinds == *" $kind "* ]] || continue
  case="$kind, $name"
  top="$work/$kind/$name"
  if [ "$profiles" = sample ]; then
    "$sample" "$top" "$kvstore"
    dir="$top/suite"
    rm "$dir/settings.cfg"
    walked='UpdateUsersPrefsJsKVResult=0x00000000\n'
  else
    dir=$top
    mkdir -p "$dir"
    walked=
  fi
  [ "$settings" = present ] && printf 'language=en\r\nupdate.channel=beta\r\n' >"$dir/settings.cfg"
  install "$kind" "$dir"
  status=$?
  log="$dir/setupaid-failure.log"
  if [ "$settings" = absent ]; then
    [ "$status" -eq 2 ] || { complain "exit status $status, want 2 (aborted)"; cat "$dir.out"; }
    diff <(printf "${walked}SearchReplaceFileLineResult=0x80070002\nonInstFailed RollbackEdits=0x00000000\n") \
      <(tr -d '\r' <"$log" | grep -v '^plugins=\|^journal=') || complain "the log differs (above: want <, got >)"
    if [ "$profiles" = sample ]; then
      changed=$(profiles_changed "$top")
      [ -z "$changed" ] || complain "not put back: $changed"
    fi
  else
    [ "$status" -eq 0 ] || { complain "exit status $status, want 0"; cat "$dir.out"; }
    [ "$(cat "$dir/settings.cfg")" = $'language=en\r\nupdate.channel=stable\r' ] ||
      complain "settings.cfg: $(cat -A "$dir/settings.cfg")"
    diff <(printf "${walked}SearchReplaceFileLineResult=0\nonInstSuccess CommitEdits=0x00000000\n") \
      <(tr -d '\r' <"$log" | grep -v '^plugins=\|^journal=') || complain "the log differs (above: want <, got >)"
    if [ "$profiles" = sample ]; then
      grep -q 'intranet.example.com' "$top/profiles/ann.default/prefs.js" || complain "ann's prefs.js not edited"
    fi
  fi
  left=$(folder_left plugins "$log")
  [ -z "$left" ] || complain "plug-in directory left: $left"
  left=$(folder_left journal "$log")
  [ -z "$left" ] || complain "journal left: $left"
done

[ "$fail" -eq 0 ] && echo "the failure example reported, aborted, put the profiles back and cleaned up"
exit "$fail"
