#!/bin/bash
# All or nothing in a real Inno Setup 6 Setup (tests/inno/journal.iss),
# compiled by ISCC.exe around the x86 DLL and run silently under Xvfb on a
# sample installation: an exception at ssInstall after the edits puts
# settings.cfg and every profile's prefs.js back byte for byte, with their
# attributes and DACLs (file_state.exe), and leaves no journal; a successful
# install keeps the edits and leaves no journal; a Setup killed after its
# edits, then a rerun that fails, gives the files as before the killed run.
# The uninstaller (tests/inno/uninstall_journal.iss, a real unins000.exe)
# does the same: one that fails after its edits puts them back, one that
# succeeds keeps them and takes {app} away with the DLL it held. The
# answers are in Setup's log.
# usage: journal_test.sh COMPILER_DIR PREFIX DLL KVSTORE_DLL SAMPLE_SCRIPT FILE_STATE WORK_DIR
set -u
for a in "$@"; do set -- "$@" "$(realpath -m "$a")" && shift; done
compiler=$1 prefix=$2 dll=$3 kvstore=$4 sample=$5 file_state=$6 work=$7
here=$(cd "$(dirname "$0")" && pwd)
. "$here/run_setup.sh"
rm -rf "$work"
inno_up || exit 1
fail=0
complain() { echo "$case: $*"; fail=1; }
files=(suite/settings.cfg profiles/ann.default/prefs.js profiles/bob.work/prefs.js
  profiles/carl.default/prefs.js)
state() {
  local f
  for f in "${files[@]}"; do
    echo "$f $(wine "$file_state" show "$(win "$1/$f")" | tr -d '\r')"
    cat "$1/$f"
  done
}

inno_compile "$here/journal.iss" "$work/setup" "SetupaidDllSource=$(win "$dll")" >"$work/iscc.out" 2>&1 ||
  { cat "$work/iscc.out" && exit 1; }
for case in failed succeeded; do
  dir=$work/$case
  "$sample" "$dir" "$kvstore"
  wine "$file_state" set "$(win "$dir/profiles/bob.work/prefs.js")" 0x20 \
    'D:P(A;;FA;;;BA)(A;;FA;;;SY)(A;;FR;;;WD)' || complain "file_state set failed"
  before=$(state "$dir")
  args=("/DIR=$(win "$dir/app")" "/SUITE=$(win "$dir/suite")" "/JOURNAL=$(win "$dir/journal")")
  [ "$case" = failed ] && args+=(/FAIL=1)
  inno_run "$work/setup/journal-setup.exe" "$dir.log" "${args[@]}"
  status=$?
  answers=$(sed -n 's/^[0-9-]* [0-9:.]*   journal-test: //p' "$dir.log" | tr '\n' ' ')
  if [ "$case" = failed ]; then
    [ "$status" != 0 ] || complain "Setup ended with status 0"
    [ "$answers" = "begin=ok edit=ok walk=ok deinitialize=ok " ] || complain "answers: $answers"
    grep -qF "setupaid: RollbackEditsW('$(win "$dir/journal")') = 0" "$dir.log" ||
      complain "the log names no rollback"
    [ "$(state "$dir")" = "$before" ] || complain "not restored: $(diff <(echo "$before") <(state "$dir"))"
  else
    [ "$status" = 0 ] || complain "Setup ended with status $status"
    [ "$answers" = "begin=ok edit=ok walk=ok commit=ok deinitialize=ok " ] || complain "answers: $answers"
    grep -qF "setupaid: CommitEditsW('$(win "$dir/journal")') = 0" "$dir.log" ||
      complain "the log names no commit"
    grep -q 'intranet.example.com' "$dir/profiles/ann.default/prefs.js" || complain "ann not edited"
    grep -q 'update.channel=stable' "$dir/suite/settings.cfg" || complain "settings.cfg not edited"
  fi
  [ -e "$dir/journal" ] && complain "a journal is left: $(ls -A "$dir/journal")"
  left=$(find "$dir/suite" "$dir/profiles" -name '~sa*')
  [ -z "$left" ] || complain "left: $left"
done
# Setup killed (SIGKILL, every process of its run) while it waits after
# its edits, then a rerun that fails: the files as before the killed run.
case=killed
dir=$work/killed
"$sample" "$dir" "$kvstore"
before=$(state "$dir")
args=("/DIR=$(win "$dir/app")" "/SUITE=$(win "$dir/suite")" "/JOURNAL=$(win "$dir/journal")")
inno_start "$work/setup/journal-setup.exe" "$dir.log" "${args[@]}" /SLEEP=60000 &
runner=$!
for ((i = 0; i < 300; i++)); do
  grep -q 'journal-test: sleeping=yes' "$dir.log" 2>/dev/null && break
  sleep 0.1
done
tree() { local p; for p in $(pgrep -P "$1"); do tree "$p"; echo "$p"; done; }
pids=$(tree "$runner")
[ -n "$pids" ] && kill -KILL $pids 2>/dev/null
wait "$runner" 2>/dev/null
# The Windows side of the killed Setup, Setup.tmp among it, ends with it.
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
grep -q 'journal-test: sleeping=yes' "$dir.log" || complain "Setup did not get to its wait"
[ -n "$(ls -A "$dir/journal" 2>/dev/null)" ] || complain "the killed Setup left no journal"
[ "$(state "$dir")" != "$before" ] || complain "the killed Setup edited nothing"
inno_run "$work/setup/journal-setup.exe" "$dir.rerun.log" "${args[@]}" /FAIL=1
[ "$(state "$dir")" = "$before" ] || complain "not as before the killed Setup: $(diff <(echo "$before") <(state "$dir"))"
[ -e "$dir/journal" ] && complain "a journal is left: $(ls -A "$dir/journal")"

# The uninstaller's edits: failing after them, then succeeding.
case="uninstall, failing"
dir=$work/uninstall
inno_compile "$here/uninstall_journal.iss" "$work/unsetup" "SetupaidDllSource=$(win "$dll")" \
  >"$work/uniscc.out" 2>&1 || { cat "$work/uniscc.out" && exit 1; }
"$sample" "$dir" "$kvstore"
printf 'language=en\r\nupdate.channel=stable\r\n' >"$dir/suite/settings.cfg"
wine "$file_state" set "$(win "$dir/profiles/bob.work/prefs.js")" 0x20 \
  'D:P(A;;FA;;;BA)(A;;FA;;;SY)(A;;FR;;;WD)' || complain "file_state set failed"
inno_run "$work/unsetup/uninstall-journal-setup.exe" "$dir.log" "/DIR=$(win "$dir/app")" ||
  complain "Setup ended with status $?"
before=$(state "$dir")
unanswers() { sed -n 's/^[0-9-]* [0-9:.]*   uninstall-journal-test: //p' "$1" | tr '\n' ' '; }
touch "$dir/fail-uninstall"
# A failed uninstall ends with a non-zero status, which inno_uninstall
# answers at once: its log is waited for here.
inno_uninstall "$dir/app/unins000.exe" "$dir.un-failed.log" && complain "the uninstall ended with status 0"
for ((i = 0; i < 600; i++)); do
  grep -q 'Log closed' "$dir.un-failed.log" 2>/dev/null && break
  sleep 0.1
done
sed -i 's/\r$//' "$dir.un-failed.log"
[ "$(unanswers "$dir.un-failed.log")" = "begin=ok walk=ok edit=ok deinitialize=ok " ] ||
  complain "answers: $(unanswers "$dir.un-failed.log")"
grep -qF "setupaid: RollbackEditsW('$(win "$dir/journal")') = 0" "$dir.un-failed.log" ||
  complain "the log names no rollback"
[ "$(state "$dir")" = "$before" ] || complain "not restored: $(diff <(echo "$before") <(state "$dir"))"
[ -e "$dir/journal" ] && complain "a journal is left: $(ls -A "$dir/journal")"
[ -e "$dir/app/unins000.exe" ] || complain "the failed uninstall removed its uninstaller"
case="uninstall, succeeding"
rm "$dir/fail-uninstall"
inno_uninstall "$dir/app/unins000.exe" "$dir.un-succeeded.log" || complain "the uninstall ended with status $?"
[ "$(unanswers "$dir.un-succeeded.log")" = "begin=ok walk=ok edit=ok commit=ok deinitialize=ok " ] ||
  complain "answers: $(unanswers "$dir.un-succeeded.log")"
grep -qF "setupaid: CommitEditsW('$(win "$dir/journal")') = 0" "$dir.un-succeeded.log" ||
  complain "the log names no commit"
grep -q 'browser.startup.homepage' "$dir/profiles/ann.default/prefs.js" && complain "ann's start page is still there"
grep -q 'update.channel' "$dir/suite/settings.cfg" && complain "settings.cfg still has update.channel"
[ -e "$dir/journal" ] && complain "a journal is left: $(ls -A "$dir/journal")"
[ -e "$dir/app" ] && complain "{app} is left: $(ls -A "$dir/app")"
left=$(find "$dir/suite" "$dir/profiles" -name '~sa*')
[ -z "$left" ] || complain "left: $left"

if [ "$fail" -ne 0 ]; then
  for log in "$work"/*.log; do
    echo "--- $log:"
    grep -E 'journal-test|setupaid|rror|xception' "$log"
  done
  exit 1
fi
rm -rf "$work"
echo "the Inno Setup journal: rolled back after an exception, kept after success, in Setup and in the uninstaller"
