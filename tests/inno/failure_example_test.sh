#!/bin/bash
# The Inno Setup failure example (integrations/inno/failure-example.iss),
# compiled by the real ISCC.exe twice: around the x86 DLL, and around a DLL
# without the exports (the stand-in's kvfile32.dll under the name
# setupaid.dll). Each Setup must answer every call with its failure value,
# never success, end with a non-zero exit status, and name the failed calls
# in its log; it leaves no settings file and no temporary folder behind.
# Run on a sample installation (its settings.cfg gone, so the edit fails),
# the real one's walk edits every profile and the failure after it puts
# each prefs.js back byte for byte. No journal is left in any run.
# usage: failure_example_test.sh COMPILER_DIR PREFIX DLL NO_EXPORTS_DLL KVSTORE_DLL SAMPLE_SCRIPT WORK_DIR
set -u
# COMPILER_DIR: where tools/inno-compiler.sh installs ISCC.exe (once).
for a in "$@"; do set -- "$@" "$(realpath -m "$a")" && shift; done
compiler=$1 prefix=$2 dll=$3 no_exports=$4 kvstore=$5 sample=$6 work=$7
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
. "$here/run_setup.sh"
rm -rf "$work"
inno_up || exit 1
fail=0
complain() { echo "$kind: $*"; fail=1; }
temp_dirs() { find "$prefix/drive_c/users" -maxdepth 4 -type d -name 'is-*.tmp' 2>/dev/null; }
# The journal in each user's AppData\Local, where the example keeps it; the
# folders it would lie in must be there, or the check proves nothing.
journal_left() {
  local local_dirs
  local_dirs=$(find "$prefix/drive_c/users" -maxdepth 3 -path '*/AppData/Local' 2>/dev/null)
  [ -n "$local_dirs" ] || { echo "no AppData\\Local in the prefix"; return; }
  find $local_dirs -maxdepth 1 -name 'setupaid failure example.journal*'
}

# The answers: name, with the real DLL, without the exports. The helper
# DLL beside Setup is missing in both.
answers=(
  helper 80004005 80004005
  edit 80070003 80004005
  editAnsi 80070003 80004005
  walk 8007007E 80004005
  walkAnsi 8007007E 80004005
  DirExists 0 0
  DirExistsAnsi 0 0
  FileExists 0 0
  FileExistsAnsi 0 0
  GetMailPath '' ''
  GetMailPathAnsi '' ''
  ExtractPath y ''
  ExtractPathAnsi y ''
  WinSpawn 1 0
  WinSpawnAnsi 1 0
  RegisterDll16 1 0
  RegisterDll16Ansi 1 0
  RegisterDll32 1 0
  RegisterDll32Ansi 1 0
  UpdateRegSecurity 2 126
  UpdateRegSecurityAnsi 2 126
  RegDeleteNameDefault 2 126
  RegDeleteNameDefaultAnsi 2 126
  GetTime - -1
  QueryTavrelInstall - 0
  rollback 1 0
)
temp_before=$(temp_dirs)
column=1
for kind in real no-exports; do
  source_dll=$dll
  [ "$kind" = no-exports ] && source_dll=$no_exports
  out=$work/$kind
  inno_compile "$root/integrations/inno/failure-example.iss" "$out" \
    "SetupaidDllSource=$(win "$source_dll")" >"$out.iscc" 2>&1 || { cat "$out.iscc" && exit 1; }
  log=$out/setup.log
  inno_run "$out/failure-example-setup.exe" "$log" "/DIR=$(win "$out/app")"
  status=$?
  [ "$status" -eq 3 ] || complain "Setup ended with status $status, want 3"
  for ((i = 0; i < ${#answers[@]}; i += 3)); do
    name=${answers[i]} want=${answers[i + column]}
    [ "$want" = - ] && continue
    grep -q "   failure-example: $name=" "$log" || { complain "$name: not in the log"; continue; }
    got=$(logged "$log" failure-example "$name")
    [ "$got" = "$want" ] || complain "$name: logged '$got', want '$want'"
  done
  grep -q 'these calls failed: SearchReplaceFileLineResultW from {src}\\helpers\\setupaid.dll, SearchReplaceFileLineResultW (' \
    "$log" || complain "the log does not name the failed calls"
  if [ "$kind" = no-exports ]; then
    grep -q 'setupaid: direxistW could not be called' "$log" || complain "no log line names direxistW"
  fi
  [ -e "$out/app/settings.cfg" ] && complain "a settings file was made"
  [ "$(temp_dirs)" = "$temp_before" ] || complain "Setup left its temporary folder: $(temp_dirs)"
  [ -z "$(journal_left)" ] || complain "journal left: $(journal_left)"
  column=$((column + 1))
done

kind=sample
"$sample" "$work/sample" "$kvstore"
rm "$work/sample/suite/settings.cfg"
out=$work/real
log=$work/sample.log
inno_run "$out/failure-example-setup.exe" "$log" "/DIR=$(win "$work/sample/suite")"
status=$?
[ "$status" -eq 3 ] || complain "Setup ended with status $status, want 3"
for answer in edit=80070002 walk=00000000 walkAnsi=00000000 rollback=1; do
  [ "$(logged "$log" failure-example "${answer%%=*}")" = "${answer#*=}" ] ||
    complain "${answer%%=*}: logged '$(logged "$log" failure-example "${answer%%=*}")', want '${answer#*=}'"
done
for p in ann.default bob.work carl.default; do
  cmp -s "$work/sample/before/$p.js" "$work/sample/profiles/$p/prefs.js" || complain "$p's prefs.js not put back"
done
[ -e "$work/sample/profiles/dora.new/prefs.js" ] && complain "dora.new got a prefs.js"
[ -e "$work/sample/suite/settings.cfg" ] && complain "a settings file was made"
[ -z "$(find "$work/sample" -name '~sa*')" ] || complain "left: $(find "$work/sample" -name '~sa*')"
[ -z "$(journal_left)" ] || complain "journal left: $(journal_left)"
[ "$(temp_dirs)" = "$temp_before" ] || complain "Setup left its temporary folder: $(temp_dirs)"

if [ "$fail" -ne 0 ]; then
  for log in "$work"/*/setup.log "$work/sample.log"; do
    echo "--- $log:"
    grep -E 'failure-example|setupaid:|rror|xception|failed' "$log"
  done
  exit 1
fi
rm -rf "$work"
echo "the Inno Setup failure example: every failure reported as such"
