#!/bin/bash
# Every macro of setupaid.nsh when its System::Call cannot be made, in the
# ANSI and the Unicode 32-bit build of tests/nsis/call_failure.nsi and in the
# amd64 one (KINDS), run silently under Wine: with no setupaid.dll, with a
# DLL that lacks its exports in its place, and with the setupaid.dll of the
# other width (OTHER_DLL), which the installer cannot load. Each macro answers its failure value, none of which reads as
# success; nothing is edited, run or registered; the macros keep the
# registers; and SetupaidSearchReplaceFileLine ends the installer with
# status 1 instead of going on without its line.
# usage: call_failure_test.sh WINE_RUN PREFIX BIN_DIR NSIS_DIR WORK_DIR [KINDS [OTHER_DLL]]
# BIN_DIR holds register_counts.dll of the installers' width.
set -u
. "$(dirname "$0")/run_installer.sh"
wine_run=$1 prefix=$2 bin=$3 nsis=$4 work=$5
read -ra kinds <<<"${6:-ansi unicode}"
other=${7:-}
dlls=(missing foreign)
[ -n "$other" ] && dlls+=(other-width)
rm -rf "$work"
mkdir -p "$work"
fail=0
complain() { echo "$case: $*"; fail=1; }
win() { printf 'Z:%s' "${1//\//\\}"; }

# The installer's plug-in directory, which it could not remove when the
# last macro ended it.
remove_plugin_dir() {  # log
  local left
  left=$(tr -d '\r' <"$1" | sed -n 's/^plugins=//p')
  [ -n "$left" ] || return
  left=$("$wine_run" "$prefix" winepath -u "$left" 2>/dev/null | tr -d '\r')
  case $left in */ns*.tmp | */ns*.tmp/) rm -rf "$left" ;; esac
}

# What every run records, whichever the build and the DLL.
expected_log() {
  cat <<'LOG'
SearchReplaceFileLineResult=0x80004005
UpdateUsersPrefsJsKV=2
UpdateUsersPrefsJsKVResult=0x80004005
QueryTavrelInstall=0
direxist=0
fileexist=0
GetTime=-1
WinSpawn=0
ExtractPath=0 []
GetMailPath=[]
RegisterDll16=1
RegisterDll32=1
UpdateRegSecurity=126
RegDeleteNameDefault=126
LoadText=[]
LoadIcon=0
registers=abc
LOG
}

settings=$'language=en\r\nupdate.channel=beta\r\n'
for kind in "${kinds[@]}"; do
  for dll in "${dlls[@]}"; do
    case="$kind, $dll DLL"
    dir="$work/$kind $dll"
    mkdir -p "$dir"
    printf '%s' "$settings" >"$dir/settings.cfg"
    printf 'user_pref("mail.directory", "C:\\\\Mail");\r\n' >"$dir/prefs.js"
    cp "$bin/register_counts.dll" "$dir/component.dll"
    [ "$dll" = foreign ] && cp "$bin/register_counts.dll" "$dir/setupaid.dll"
    [ "$dll" = other-width ] && cp "$other" "$dir/setupaid.dll"
    : >"$dir/count.txt"
    REGISTER_COUNT_FILE="$(win "$dir/count.txt")" \
      run_installer "$wine_run" "$prefix" "$dir.out" "$(win "$nsis/call-failure-$kind.exe") /S /D=$(win "$dir")"
    status=$?
    [ "$status" -eq 1 ] || { complain "exit status $status, want 1"; cat "$dir.out"; }
    # The other width's DLL cannot be called, but its resources load from
    # it as data, as from any DLL: the text, and an icon's handle.
    if [ "$dll" = other-width ]; then
      diff <(expected_log | sed -e 's/^LoadText=.*/LoadText=[Initializing setup...]/' \
        -e 's/^LoadIcon=.*/LoadIcon=(a handle)/') \
        <(tr -d '\r' <"$dir/call-failure.log" | grep -v '^plugins=' |
          sed -E 's/^LoadIcon=-?[1-9][0-9]*$/LoadIcon=(a handle)/')
    else
      diff <(expected_log) <(tr -d '\r' <"$dir/call-failure.log" | grep -v '^plugins=')
    fi || complain "the answers differ (above: want <, got >)"
    remove_plugin_dir "$dir/call-failure.log"
    cmp -s <(printf '%s' "$settings") "$dir/settings.cfg" || complain "settings.cfg changed"
    [ -e "$dir/spawned.txt" ] && complain "WinSpawn ran its program"
    [ -s "$dir/count.txt" ] && complain "component.dll was registered"
  done
done

[ "$fail" -eq 0 ] && echo "every macro gave its failure value when the DLL could not be called"
exit "$fail"
