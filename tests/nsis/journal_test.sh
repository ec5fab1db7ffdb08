#!/bin/bash
# All or nothing in a real NSIS installer (tests/nsis/journal.nsi, KINDS:
# unicode ansi, or amd64 in a win64 prefix), run silently under Wine on a
# sample installation: a later section that fails puts settings.cfg and
# every profile's prefs.js back byte for byte, with their attributes and
# DACLs as Windows code sees them (file_state.exe), and leaves no
# journal; a successful install keeps the edits and leaves no journal; an
# installer killed (SIGKILL) after its walk leaves its journal, and a rerun
# that then fails gives the files as they were before the killed install,
# since its first edit put back the killed one's first. The uninstaller
# does the same: one that fails after its edits puts them back, one that
# succeeds keeps them.
# usage: journal_test.sh WINE_RUN PREFIX BIN_DIR NSIS_DIR KVSTORE_DLL SAMPLE_SCRIPT WORK_DIR [KINDS]
# BIN_DIR holds file_state.exe.
set -u
. "$(dirname "$0")/run_installer.sh"
export LC_ALL=C.UTF-8
wine_run=$1 prefix=$2 bin=$3 nsis=$4 kvstore=$5 sample=$6 work=$7
read -ra kinds <<<"${8:-unicode ansi}"
rm -rf "$work"
mkdir -p "$work"
fail=0
complain() { echo "$kind, $case: $*"; fail=1; }
win() { printf 'Z:%s' "${1//\//\\}"; }
files=(suite/settings.cfg profiles/ann.default/prefs.js profiles/bob.work/prefs.js
  profiles/carl.default/prefs.js)
# Each file's bytes, attributes and DACL.
state() {
  local f
  for f in "${files[@]}"; do
    echo "$f $("$wine_run" "$prefix" "$bin/file_state.exe" show "$(win "$1/$f")" | tr -d '\r')"
    cat "$1/$f"
  done
}
# A DACL and attributes that no file has by default, on one profile's file.
odd_state() {
  "$wine_run" "$prefix" "$bin/file_state.exe" set "$(win "$1/profiles/bob.work/prefs.js")" 0x20 \
    'D:P(A;;FA;;;BA)(A;;FA;;;SY)(A;;FR;;;WD)' || complain "file_state set failed"
}
# What the install made and must not leave: the journal, temporary files.
leftovers() {
  [ -e "$1/journal" ] && echo "journal: $(ls -A "$1/journal")"
  find "$1/suite" "$1/profiles" -name '~sa*' 2>/dev/null
}
install() {  # kind dir options...
  local kind=$1 dir=$2
  shift 2
  run_installer "$wine_run" "$prefix" "$dir.out" \
    "$(win "$nsis/journal-$kind.exe") /S /JOURNAL=$(win "$dir/journal") $* /D=$(win "$dir/suite")"
}
logged() { tr -d '\r' <"$1/suite/journal-test.log" | tr '\n' ' '; }
# After a run in $dir that failed with status $1: NSIS's status 2, the log
# $3, the files as $4 and nothing left behind. $2 begins each complaint.
rolled_back() {  # status label log files
  [ "$1" = 2 ] || complain "${2}exit status $1, want 2"
  [ "$(logged "$dir")" = "$3" ] || complain "${2}log: $(logged "$dir")"
  [ "$(state "$dir")" = "$4" ] || complain "${2}not restored: $(diff <(echo "$4") <(state "$dir"))"
  [ -z "$(leftovers "$dir")" ] || complain "${2}left: $(leftovers "$dir")"
}

for kind in "${kinds[@]}"; do
  case=failed
  dir="$work/$kind-failed"
  "$sample" "$dir" "$kvstore"
  odd_state "$dir"
  before=$(state "$dir")
  install "$kind" "$dir" /FAIL
  rolled_back $? "" "edit=0 walk=0 rollback=0 " "$before"

  case=succeeded
  dir="$work/$kind-succeeded"
  "$sample" "$dir" "$kvstore"
  before=$(state "$dir")
  install "$kind" "$dir"
  status=$?
  [ "$status" = 0 ] || complain "exit status $status, want 0"
  [ "$(logged "$dir")" = "edit=0 walk=0 commit=0 " ] || complain "log: $(logged "$dir")"
  grep -q 'intranet.example.com' "$dir/profiles/ann.default/prefs.js" || complain "ann not edited"
  grep -q 'update.channel=stable' "$dir/suite/settings.cfg" || complain "settings.cfg not edited"
  [ -z "$(leftovers "$dir")" ] || complain "left: $(leftovers "$dir")"

  case="uninstall, failing, then succeeding"
  installed=$(state "$dir")
  rm -f "$dir/suite/journal-test.log"
  uninstall() {  # dir options...
    local dir=$1
    shift
    run_installer "$wine_run" "$prefix" "$dir.un.out" \
      "$(win "$dir/suite/uninstall.exe") /S /JOURNAL=$(win "$dir/journal") $* _?=$(win "$dir/suite")"
  }
  uninstall "$dir" /FAIL
  rolled_back $? "failing: " "un.edit=0 un.walk=0 un.rollback=0 " "$installed"
  rm -f "$dir/suite/journal-test.log"
  uninstall "$dir"
  status=$?
  [ "$status" = 0 ] || complain "succeeding: exit status $status, want 0"
  [ "$(logged "$dir")" = "un.edit=0 un.walk=0 un.commit=0 " ] || complain "succeeding: log: $(logged "$dir")"
  grep -q 'intranet.example.com' "$dir/profiles/ann.default/prefs.js" && complain "succeeding: ann still edited"
  [ -z "$(leftovers "$dir")" ] || complain "succeeding: left: $(leftovers "$dir")"

  case="killed, then a failing rerun"
  dir="$work/$kind-killed"
  "$sample" "$dir" "$kvstore"
  odd_state "$dir"
  before=$(state "$dir")
  install "$kind" "$dir" /SLEEP=60000 &
  runner=$!
  for ((i = 0; i < 300; i++)); do
    grep -q sleeping "$dir/suite/journal-test.log" 2>/dev/null && break
    sleep 0.1
  done
  # Every process this run started, the installer among them, by its ID.
  tree() { local p; for p in $(pgrep -P "$1"); do tree "$p"; echo "$p"; done; }
  pids=$(tree "$runner")
  [ -n "$pids" ] && kill -KILL $pids 2>/dev/null
  wait "$runner" 2>/dev/null
  [ "$(logged "$dir")" = "edit=0 walk=0 sleeping " ] || complain "killed run's log: $(logged "$dir")"
  [ -n "$(ls -A "$dir/journal" 2>/dev/null)" ] || complain "the killed install left no journal"
  [ "$(state "$dir")" != "$before" ] || complain "the killed install edited nothing"
  rm -f "$dir/suite/journal-test.log"
  install "$kind" "$dir" /FAIL
  rolled_back $? "rerun: " "edit=0 walk=0 rollback=0 " "$before"
done
[ "$fail" = 0 ] && echo "journal_test: ${kinds[*]}: passed"
exit "$fail"
