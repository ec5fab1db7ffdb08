#!/bin/bash
# A cancel after the edits, in a real NSIS installer with its pages
# (tests/nsis/cancel.nsi) on Wine's virtual desktop under Xvfb
# (tools/x11-desktop.sh), driven by tools/installer_probe.cpp: Next on the
# directory page runs its leave function, which edits settings.cfg and
# walks a sample installation's profiles; Cancel on the components page
# then runs .onUserAbort, which rolls back. Every file is back byte for
# byte, no profile got a prefs.js it lacked, and no journal and no
# temporary file is left. Skipped (77) without Xvfb.
# usage: cancel_test.sh BUILD_DIR DLL SAMPLE_SCRIPT WORK_DIR
set -u
for a in "$@"; do set -- "$@" "$(realpath -m "$a")" && shift; done
build=$1 dll=$2 sample=$3 work=$4
root=$(cd "$(dirname "$0")/../.." && pwd)
command -v Xvfb >/dev/null || { echo "Xvfb is not installed: skipped" && exit 77; }
rm -rf "$work"
mkdir -p "$work"
fail=0
complain() { echo "$*"; fail=1; }
(cd "$root/tests/nsis" && LC_ALL=C.UTF-8 makensis -V2 -WX "-DOUTFILE=$work/cancel.exe" \
  "-DSETUPAID_DLL_SOURCE=$dll" cancel.nsi) >"$work/makensis.out" 2>&1 ||
  { cat "$work/makensis.out" && exit 1; }
"$sample" "$work/sample" "$build/kvstore/kvstore32.dll"
printf 'language=en\r\nupdate.channel=beta\r\n' >"$work/sample/suite/settings.cfg"
cp "$work/sample/suite/settings.cfg" "$work/sample/before/settings.cfg"

. "$root/tools/x11-desktop.sh"
trap 'x11_down' EXIT
x11_up "$build" || exit 1
win() { printf 'Z:%s' "${1//\//\\}"; }
probe() { "$root/tools/wine-run" "$prefix" "$build/bin/installer-probe.exe" "$desktop" "$@" | tr -d '\r'; }
journal=$work/journal
x11_start "$work/cancel.out" "$(win "$work/cancel.exe")" "/JOURNAL=$(win "$journal")" \
  "/D=$(win "$work/sample/suite")"
pid=$!
probe click "Next >" >/dev/null || complain "no Next button on the directory page"
# The components page shows once the leave function has returned.
probe wait "Cancel here, after the edits." >/dev/null || complain "the components page did not show"
edited=no
grep -q 'intranet.example.com' "$work/sample/profiles/ann.default/prefs.js" && edited=yes
probe click Cancel >/dev/null || complain "no Cancel button on the components page"
for _ in $(seq 150); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$pid" 2>/dev/null && complain "the installer did not end after Cancel"
wineserver -k 2>/dev/null || true
wait "$pid" 2>/dev/null

[ "$edited" = yes ] || complain "the leave function edited nothing before the cancel"
answers=$(tr -d '\r' <"$journal.log" 2>/dev/null | tr '\n' ' ')
[ "$answers" = "edit=0 walk=0 rollback=0 " ] || complain "answers: $answers"
cmp -s "$work/sample/before/settings.cfg" "$work/sample/suite/settings.cfg" || complain "settings.cfg not put back"
for p in ann.default bob.work carl.default; do
  cmp -s "$work/sample/before/$p.js" "$work/sample/profiles/$p/prefs.js" || complain "$p's prefs.js not put back"
done
[ -e "$work/sample/profiles/dora.new/prefs.js" ] && complain "dora.new got a prefs.js"
[ -e "$journal" ] && complain "a journal is left: $(ls -A "$journal")"
left=$(find "$work/sample/suite" "$work/sample/profiles" -name '~sa*')
[ -z "$left" ] || complain "left: $left"
[ "$fail" -eq 0 ] && echo "a cancel after the edits put every file back and left no journal"
exit "$fail"
