#!/bin/bash
# Long calls made from an installer's own thread, with its wizard shown: a
# real Inno Setup 6 Setup (tests/inno/window_calls.iss, from NextButtonClick)
# and a real NSIS installer (tests/nsis/window_calls.nsi, from a page's leave
# function), built around the given setupaid.dll and run on Wine's virtual
# desktop under Xvfb (tools/x11-desktop.sh). tools/installer_probe.cpp, from
# another process, clicks Next (Install) to start each case, pings the
# window every 50 ms and asks IsHungAppWindow, clicks again with SendInput
# 2 s into the call, and posts WM_QUIT 2 s into the last one. The cases:
#   small    a small file (the idle baseline)
#   held     a file held with no sharing for 8 s (the budget runs out)
#   rewrite  a 2 GB file (sparse, deleted afterwards)
#   walk     a walk over three profiles, each held for 3 s longer than the last
#   spawn    WinSpawnW of a program that sleeps 8 s
#   quit     a file held for 4 s, WM_QUIT posted 2 s into the call
# One line per case:
#   INSTALLER CASE gap D ms hung N disabled yes|no begins N depth N result R ms T moved yes|no
# gap: the longest a ping waited; begins: how many times the page code ran
# for the case (1: no click ran it again); depth: the deepest it ran nested;
# moved: whether the wizard left its page; "-" for the cases after one whose
# call did not end within 60 s. Then, for the last case:
#   INSTALLER quit seen yes|no   (the installer ended on its own after the call)
# usage: tools/window-calls.sh BUILD_DIR DLL [inno|nsis]...   (default: both)
set -euo pipefail
trap 'echo "window-calls: line $LINENO failed" >&2' ERR
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "$1")
dll=$(realpath -m "$2")
shift 2
installers=("$@")
[ ${#installers[@]} -gt 0 ] || installers=(inno nsis)
for file in bin/installer-probe.exe bin/spawn_sleep.exe kvstore/kvstore32.dll kvstore/kvfile32.dll; do
  [ -f "$build/$file" ] || { echo "window-calls: $build/$file is missing (tools/build.sh)" >&2 && exit 1; }
done
. "$root/tools/x11-desktop.sh"
trap 'x11_down' EXIT
trap 'exit 130' INT TERM HUP
x11_up "$build"
work=$x11_work/calls
mkdir -p "$work"

win() { printf 'Z:%s' "${1//\//\\}"; }
probe() { "$root/tools/wine-run" "$prefix" "$build/bin/installer-probe.exe" "$desktop" "$@" | tr -d '\r'; }

# The fixtures, fresh for each installer: the 2 GB file is sparse until it
# is rewritten.
fixtures() {
  rm -rf "${work:?}"/*
  local name
  for name in small held quit; do printf 'key=0\r\nline\r\n' >"$work/$name.txt"; done
  printf 'key=0\r\nline\r\n' >"$work/big.txt"
  truncate -s 2G "$work/big.txt"
  mkdir -p "$work/suite"
  cp "$build/kvstore/kvstore32.dll" "$build/kvstore/kvfile32.dll" "$work/suite/"
  for name in p1 p2 p3; do
    mkdir -p "$work/profiles/$name"
    printf 'key=0\r\nline\r\n' >"$work/profiles/$name/prefs.js"
    printf '%s=%s\r\n' "$name" "$(win "$work/profiles/$name")" >>"$work/suite/kvstore.txt"
  done
  cp "$build/bin/spawn_sleep.exe" "$work/"
}

# Runs the cases in the installer started before; its log of page code is
# LOG, lines "begin NAME depth=D", "end NAME result=R ms=T" and "page N".
cases() {  # installer button log
  local installer=$1 button=$2 log=$3 name click quit holds figures hung_installer=no
  for name in small held rewrite walk spawn quit; do
    click=2000 quit=0 holds=()
    case $name in
    small) click=0 ;;
    held) holds=("$(win "$work/held.txt")" 8000) ;;
    walk) holds=("$(win "$work/profiles/p1/prefs.js")" 3000 "$(win "$work/profiles/p2/prefs.js")" 6000
      "$(win "$work/profiles/p3/prefs.js")" 9000) ;;
    quit) click=0 quit=2000 holds=("$(win "$work/quit.txt")" 4000) ;;
    esac
    if [ "$hung_installer" = yes ]; then
      echo "$installer $name gap - ms hung - disabled - begins - depth - result - ms - moved -"
      continue
    fi
    printf '%s' "$name" >"$work/case.txt"
    rm -f "$work/done.txt"
    figures=$(probe watch "$button" "$click" "$quit" "$(win "$work/done.txt")" "${holds[@]}" |
      sed -n 's/^gap \([0-9.]*\) ms  hung \([0-9]*\)  disabled \([a-z]*\)  gone \([a-z]*\)$/gap \1 ms hung \2 disabled \3/p') ||
      true
    if [ "$name" = rewrite ]; then rm -f "$work/big.txt"; fi
    local lines begins depth end moved
    lines=$(tr -d '\r' <"$log" 2>/dev/null || true)
    begins=$(grep -c "begin $name depth=" <<<"$lines" || true)
    depth=$(sed -n "s/.*begin $name depth=\([0-9]*\).*/\1/p" <<<"$lines" | sort -n | tail -1)
    end=$(sed -n "s/.*end $name \(result=[-0-9]* ms=[0-9]*\).*/\1/p" <<<"$lines" | head -1)
    # A call that did not end (within the probe's 60 s) leaves an installer
    # that runs no further case.
    if [ -z "$end" ]; then
      hung_installer=yes
      { echo "window-calls: the $installer $name call did not end; the log's last lines:"
        tail -n 5 <<<"$lines"; } >&2
    fi
    moved=no
    if [ "$(grep -c ' page ' <<<"$lines" || true)" -gt 1 ]; then moved=yes; fi
    echo "$installer $name ${figures:-gap - ms hung - disabled -} begins $begins depth ${depth:-0}" \
      "${end:-result=- ms=-} moved $moved" | sed 's/result=/result /; s/ ms=/ ms /'
  done
}

# Whether the installer (its Wine process PID) ended within 15 s; else it
# goes with the prefix's server (a hung one would not take a click).
ends_alone() {  # pid
  local _
  for _ in $(seq 150); do
    kill -0 "$1" 2>/dev/null || { wait "$1" 2>/dev/null || true; return 0; }
    sleep 0.1
  done
  wineserver -k 2>/dev/null || true
  wait "$1" 2>/dev/null || true
  return 1
}

for installer in "${installers[@]}"; do
  fixtures
  case $installer in
  inno)
    iscc=$("$root/tools/inno-compiler.sh" "$build/inno/compiler")
    wine "$iscc" /Q "/O$(win "$work")" "/DSetupaidDllSource=$(win "$dll")" \
      "$(win "$root/tests/inno/window_calls.iss")" >"$x11_work/iscc.out" 2>&1 ||
      { cat "$x11_work/iscc.out" >&2 && exit 1; }
    x11_start "$x11_work/inno.out" "$(win "$work/window-calls.exe")" "/LOG=$(win "$x11_work/inno.log")" \
      "/WORK=$(win "$work")" "/SLEEPER=$(win "$work/spawn_sleep.exe")"
    pid=$!
    grep_log=$x11_work/inno.log
    button=Next
    ;;
  nsis)
    (cd "$root/tests/nsis" && LC_ALL=C.UTF-8 makensis -V2 -WX "-DOUTFILE=$work/window-calls.exe" \
      "-DSETUPAID_DLL_SOURCE=$dll" window_calls.nsi) >"$x11_work/makensis.out" 2>&1 ||
      { cat "$x11_work/makensis.out" >&2 && exit 1; }
    x11_start "$x11_work/nsis.out" "$(win "$work/window-calls.exe")" "$(win "$work/spawn_sleep.exe")"
    pid=$!
    grep_log=$work/window.log
    button=Install
    ;;
  esac
  cases "$installer" "$button" "$grep_log"
  seen=no
  if ends_alone "$pid" && grep -q 'end quit ' "$grep_log" 2>/dev/null; then seen=yes; fi
  echo "$installer quit seen $seen"
done
