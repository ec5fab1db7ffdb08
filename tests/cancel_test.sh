#!/bin/bash
# A cancel after the edits, in real installers with their pages on Wine's
# virtual desktop under Xvfb (tools/x11-desktop.sh), driven by
# tools/installer_probe.cpp from beside them, each on a fresh sample
# installation:
#   nsis  tests/nsis/cancel.nsi: Next on the directory page runs its leave
#         function, which edits settings.cfg and walks the profiles; Cancel
#         on the components page runs .onUserAbort, which rolls back;
#   inno  tests/inno/cancel.iss: Next on the welcome page makes the same
#         edits (NextButtonClick); Cancel on the Ready page ends Setup, and
#         DeinitializeSetup rolls back.
# Every file is back byte for byte, no profile got a prefs.js it lacked,
# and no journal and no temporary file is left. Skipped (77) without Xvfb.
# usage: cancel_test.sh BUILD_DIR DLL SAMPLE_SCRIPT WORK_DIR
set -u
for a in "$@"; do set -- "$@" "$(realpath -m "$a")" && shift; done
build=$1 dll=$2 sample=$3 work=$4
root=$(cd "$(dirname "$0")/.." && pwd)
command -v Xvfb >/dev/null || { echo "Xvfb is not installed: skipped" && exit 77; }
rm -rf "$work"
mkdir -p "$work/nsis" "$work/inno"
fail=0
complain() { echo "$installer: $*"; fail=1; }
win() { printf 'Z:%s' "${1//\//\\}"; }

. "$root/tools/x11-desktop.sh"
trap 'x11_down' EXIT
x11_up "$build" || exit 1
probe() { "$root/tools/wine-run" "$prefix" "$build/bin/installer-probe.exe" "$desktop" "$@" | tr -d '\r'; }

installer=nsis
(cd "$root/tests/nsis" && LC_ALL=C.UTF-8 makensis -V2 -WX "-DOUTFILE=$work/nsis/cancel.exe" \
  "-DSETUPAID_DLL_SOURCE=$dll" cancel.nsi) >"$work/makensis.out" 2>&1 ||
  { cat "$work/makensis.out" && exit 1; }
installer=inno
iscc=$("$root/tools/inno-compiler.sh" "$build/inno/compiler") || exit 1
wine "$iscc" /Q "/O$(win "$work/inno")" "/DSetupaidDllSource=$(win "$dll")" \
  "$(win "$root/tests/inno/cancel.iss")" >"$work/iscc.out" 2>&1 || { cat "$work/iscc.out" && exit 1; }

for installer in nsis inno; do
  dir=$work/$installer
  "$sample" "$dir/sample" "$build/kvstore/kvstore32.dll"
  printf 'language=en\r\nupdate.channel=beta\r\n' >"$dir/sample/suite/settings.cfg"
  cp "$dir/sample/suite/settings.cfg" "$dir/sample/before/settings.cfg"
  journal=$dir/journal
  if [ "$installer" = nsis ]; then
    x11_start "$dir/out" "$(win "$dir/cancel.exe")" "/JOURNAL=$(win "$journal")" \
      "/D=$(win "$dir/sample/suite")"
    pid=$!
    probe click "Next >" >/dev/null || complain "no Next button on the directory page"
    # The components page shows once the leave function has returned.
    probe wait "Cancel here, after the edits." >/dev/null || complain "the components page did not show"
  else
    x11_start "$dir/out" "$(win "$dir/cancel.exe")" "/LOG=$(win "$dir/setup.log")" \
      "/JOURNAL=$(win "$journal")" "/SUITE=$(win "$dir/sample/suite")"
    pid=$!
    # Setup's buttons are not of the class Button that "click" looks for;
    # "watch" clicks any button, and returns 1.5 s after, as its marker is
    # there from the start.
    probe watch Next 0 0 "$(win "$dir/sample/before/settings.cfg")" >/dev/null ||
      complain "no Next button on the welcome page"
    for _ in $(seq 300); do
      grep -q 'cancel-test: ready' "$dir/setup.log" 2>/dev/null && break
      sleep 0.1
    done
    grep -q 'cancel-test: ready' "$dir/setup.log" 2>/dev/null || complain "the Ready page did not show"
  fi
  edited=no
  grep -q 'intranet.example.com' "$dir/sample/profiles/ann.default/prefs.js" && edited=yes
  if [ "$installer" = nsis ]; then
    probe click Cancel >/dev/null || complain "no Cancel button on the next page"
  else
    probe watch Cancel 0 0 "$(win "$dir/sample/before/settings.cfg")" >/dev/null ||
      complain "no Cancel button on the next page"
  fi
  for _ in $(seq 150); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    complain "the installer did not end after Cancel"
    # It goes with the server, and the next one meets a new one.
    wineserver -k 2>/dev/null || true
  fi
  wait "$pid" 2>/dev/null

  [ "$edited" = yes ] || complain "nothing was edited before the cancel"
  if [ "$installer" = nsis ]; then
    answers=$(tr -d '\r' <"$journal.log" 2>/dev/null | tr '\n' ' ')
    want="edit=0 walk=0 rollback=0 "
  else
    answers=$(sed -n 's/^[0-9-]* [0-9:.]*   cancel-test: \(.*=.*\)$/\1/p' "$dir/setup.log" | tr -d '\r' | tr '\n' ' ')
    want="begin=ok edit=ok walk=ok deinitialize=ok "
    grep -qF "setupaid: RollbackEditsW('$(win "$journal")') = 0" "$dir/setup.log" ||
      complain "the log names no rollback"
  fi
  [ "$answers" = "$want" ] || complain "answers: $answers, want $want"
  cmp -s "$dir/sample/before/settings.cfg" "$dir/sample/suite/settings.cfg" || complain "settings.cfg not put back"
  for p in ann.default bob.work carl.default; do
    cmp -s "$dir/sample/before/$p.js" "$dir/sample/profiles/$p/prefs.js" || complain "$p's prefs.js not put back"
  done
  [ -e "$dir/sample/profiles/dora.new/prefs.js" ] && complain "dora.new got a prefs.js"
  [ -e "$journal" ] && complain "a journal is left: $(ls -A "$journal")"
  left=$(find "$dir/sample/suite" "$dir/sample/profiles" -name '~sa*')
  [ -z "$left" ] || complain "left: $left"
done
[ "$fail" -eq 0 ] && echo "a cancel after the edits put every file back and left no journal: nsis, inno"
exit "$fail"
