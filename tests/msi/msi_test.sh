#!/bin/bash
# setupaid.dll's Windows Installer custom actions under Wine's msiexec,
# checked by the files, their attributes and DACLs, and the install's log:
#   example   the example package installs (the settings file and every
#             profile edited, each named in the log), a second install of
#             the same edit changes nothing and says so, and the uninstall
#             removes the preference from every profile; nothing is kept
#   rollback  edits of a file (twice) and of every profile, then a later
#             action that fails: every file comes back byte for byte with
#             its attributes and DACL, and nothing of ours is left
#   uninstall an uninstall whose walk edits every profile and that then
#             fails: rolled back the same way, the product still installed
#   halfway   a walk in which one profile fails: the others are still
#             edited, the action fails, and the rollback restores them
#   baddata   five fields, eight fields, empty data, a missing file: the
#             install fails with a log line and no file changes
#   busy      a file that another program holds: the edit waits, succeeds
#             and the log says how long it waited
#   kill      the custom-action process killed during the edit of a large
#             file: the file is whole, the original stays kept, and the
#             next rollback of the product restores it
# usage: msi_test.sh WINE_RUN PREFIX ARCH SETUPAID_DLL BIN_DIR KVSTORE_DIR SAMPLE_SCRIPT
#                    BUILD_MSI WORK_DIR SCENARIO...
# ARCH is x86 or x64; BIN_DIR holds msi_fail.dll, file_state.exe and
# file_holder.exe of that width.
set -u
export LC_ALL=C.UTF-8
wine_run=$1 prefix=$2 arch=$3 dll=$4 bin=$5 kvstore=$6 sample=$7 build_msi=$8 work=$9
shift 9
scenarios=("$@")
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
rm -rf "$work"
mkdir -p "$work"
fail=0
scenario=
complain() { echo "$scenario: $*"; fail=1; }
win() { printf 'Z:%s' "${1//\//\\}"; }
T=$'\t'
journal_root=$prefix/drive_c/ProgramData/setupaid
# What an earlier run that was stopped may have left in this prefix.
rm -rf "$journal_root"

echo readme >"$work/readme.txt"
"$build_msi" "$work/example.msi" "$arch" "$root/integrations/msi/example.wxs" \
  SetupaidDll="$dll" ReadmeFile="$work/readme.txt" StandinDir="$kvstore" 2>"$work/wixl.err" ||
  { cat "$work/wixl.err"; exit 1; }
"$build_msi" "$work/actions.msi" "$arch" "$here/actions.wxs" \
  SetupaidDll="$dll" FailDll="$bin/msi_fail.dll" 2>"$work/wixl.err" ||
  { cat "$work/wixl.err"; exit 1; }

# msiexec's status comes through Wine modulo 256: 1603 is 67.
msi() {  # log, then msiexec's arguments
  local log=$1
  shift
  "$wine_run" "$prefix" msiexec "$@" /qn /l*v "$(win "$log")" >/dev/null 2>&1
}
# The lines of ours in a log, without the engine's property dump.
our_lines() { grep -a '^setupaid ' "$1" | tr -d '\r'; }
has_line() {  # log line
  our_lines "$1" | grep -qxF -- "$2" || complain "the log lacks '$2'; it has: $(our_lines "$1" | tr '\n' '|')"
}
state() { "$wine_run" "$prefix" "$bin/file_state.exe" show "$(win "$1")" | tr -d '\r'; }
# The journal's two folders stay; nothing is left in them.
no_journal() {
  local left
  left=$(find "$journal_root" -mindepth 1 -not -path "$journal_root/rollback" 2>/dev/null)
  [ -z "$left" ] || complain "left behind: $(echo "$left" | tr '\n' ' ')"
}
# The files of a folder tree with their sizes, to see that nothing was added.
listing() { (cd "$1" && find . -printf '%p %s\n' | sort); }

# A sample suite with four profiles (one without prefs.js) in DIR, and an
# install folder with the stand-in's profile list.
lay_out() {  # dir
  bash "$sample" "$1" "$kvstore/kvstore32.dll" >/dev/null
  mkdir -p "$1/app"
  cp "$1/suite/kvstore.txt" "$1/app/"
}
home_line='user_pref("browser.startup.homepage", "https://intranet.example.com/");'
profiles=(ann.default bob.work carl.default)

example() {
  local d=$work/example
  lay_out "$d"
  local props=("INSTALLDIR=$(win "$d/app")\\" "SETTINGSFILE=$(win "$d/suite/settings.cfg")")
  msi "$d/install.log" /i "$(win "$work/example.msi")" "${props[@]}"
  local status=$?
  [ "$status" = 0 ] || complain "install: status $status"
  [ "$(cat "$d/suite/settings.cfg")" = $'language=de\r' ] ||
    complain "settings.cfg: $(od -c "$d/suite/settings.cfg" | head -3)"
  has_line "$d/install.log" "setupaid MsiSearchReplaceFileLine: $(win "$d/suite/settings.cfg"): edited"
  for p in "${profiles[@]}"; do
    { grep -v 'browser.startup.homepage' "$d/before/$p.js"; printf '%s\r\n' "$home_line"; } >"$d/want.js"
    cmp -s "$d/want.js" "$d/profiles/$p/prefs.js" || complain "$p/prefs.js: $(cat "$d/profiles/$p/prefs.js")"
    has_line "$d/install.log" "setupaid MsiUpdateUsersPrefsJsKV: $(win "$d/profiles/$p")\\prefs.js: edited"
    has_line "$d/install.log" "setupaid MsiCommitEdits: $(win "$d/profiles/$p")\\prefs.js: discarded"
    cp "$d/profiles/$p/prefs.js" "$d/installed.$p.js"
  done
  has_line "$d/install.log" "setupaid MsiUpdateUsersPrefsJsKV: $(win "$d/profiles/dora.new")\\prefs.js: missing"
  no_journal
  local files
  files=$(listing "$d/profiles")

  # The same edit again, by reinstalling, traced: nothing changes, and the
  # log and the trace say so.
  SETUPAID_LOG=$(win "$d/trace.log") \
    msi "$d/again.log" /i "$(win "$work/example.msi")" "${props[@]}" REINSTALL=ALL REINSTALLMODE=vomus
  status=$?
  [ "$status" = 0 ] || complain "second install: status $status"
  for event in " MsiSearchReplaceFileLine: return result=0 " \
    " MsiUpdateUsersPrefsJsKV: msi log file=\"$(win "$d/profiles/ann.default" | sed 's/\\/\\\\/g')\\\\prefs.js\" outcome=\"unchanged\"" \
    " MsiCommitEdits: return result=0 "; do
    tr -d '\r' <"$d/trace.log" 2>/dev/null | grep -qF -- "$event" ||
      complain "the trace lacks '$event'"
  done
  has_line "$d/again.log" "setupaid MsiSearchReplaceFileLine: $(win "$d/suite/settings.cfg"): unchanged"
  for p in "${profiles[@]}"; do
    cmp -s "$d/installed.$p.js" "$d/profiles/$p/prefs.js" || complain "second install changed $p/prefs.js"
    has_line "$d/again.log" "setupaid MsiUpdateUsersPrefsJsKV: $(win "$d/profiles/$p")\\prefs.js: unchanged"
  done
  [ "$(listing "$d/profiles")" = "$files" ] || complain "second install: the profiles' files changed"
  no_journal

  # The uninstall removes the preference from every profile.
  msi "$d/remove.log" /x "$(win "$work/example.msi")" "${props[@]}"
  status=$?
  [ "$status" = 0 ] || complain "uninstall: status $status"
  for p in "${profiles[@]}"; do
    grep -v 'browser.startup.homepage' "$d/before/$p.js" >"$d/want.js"
    cmp -s "$d/want.js" "$d/profiles/$p/prefs.js" || complain "uninstalled $p/prefs.js: $(cat "$d/profiles/$p/prefs.js")"
    has_line "$d/remove.log" "setupaid MsiUpdateUsersPrefsJsKV: $(win "$d/profiles/$p")\\prefs.js: edited"
  done
  no_journal
}

rollback() {
  local d=$work/rollback
  lay_out "$d"
  local cfg=$d/suite/settings.cfg
  printf 'a=1\r\nlanguage=en\r\n' >"$cfg"
  # A DACL of its own (Wine keeps it as the file's mode), for the rollback
  # to give back.
  chmod 0604 "$cfg"
  local before
  before=$(state "$cfg"; for p in "${profiles[@]}"; do state "$d/profiles/$p/prefs.js"; done)
  cp -p "$cfg" "$d/before/settings.cfg"
  local files
  files=$(listing "$d")
  msi "$d/install.log" /i "$(win "$work/actions.msi")" EDIT1=1 WALK=1 EDIT2=1 FAIL=1 \
    "EDIT1_DATA=$(win "$cfg")${T}language=${T}${T}${T}${T}${T}language=de" \
    "WALK_DATA=$(win "$d/suite")${T}browser.startup.homepage${T}${T}${T}${T}${T}$home_line" \
    "EDIT2_DATA=$(win "$cfg")${T}a=${T}${T}${T}${T}${T}a=2 Łódź"
  local status=$?
  [ "$status" = 67 ] || complain "install: status $status, want 1603 (67)"
  has_line "$d/install.log" "setupaid MsiSearchReplaceFileLine: $(win "$cfg"): edited"
  [ "$(our_lines "$d/install.log" | grep -c "MsiRollbackEdits: $(win "$cfg" | sed 's/\\/\\\\/g'): restored")" = 2 ] ||
    complain "settings.cfg not restored twice: $(our_lines "$d/install.log" | tr '\n' '|')"
  cmp -s "$d/before/settings.cfg" "$cfg" || complain "settings.cfg: $(od -c "$cfg" | head -3)"
  for p in "${profiles[@]}"; do
    has_line "$d/install.log" "setupaid MsiUpdateUsersPrefsJsKV: $(win "$d/profiles/$p")\\prefs.js: edited"
    has_line "$d/install.log" "setupaid MsiRollbackEdits: $(win "$d/profiles/$p")\\prefs.js: restored"
    cmp -s "$d/before/$p.js" "$d/profiles/$p/prefs.js" || complain "$p/prefs.js not restored"
  done
  local after
  after=$(state "$cfg"; for p in "${profiles[@]}"; do state "$d/profiles/$p/prefs.js"; done)
  [ "$after" = "$before" ] || complain "attributes or DACL: before $before, after $after"
  # Beside the logs, nothing was added anywhere.
  [ "$(listing "$d" | grep -v '\.log ')" = "$files" ] ||
    complain "files changed: $(diff <(echo "$files") <(listing "$d" | grep -v '\.log ') | tr '\n' ' ')"
  no_journal
}

failed_uninstall() {
  local d=$work/uninstall
  lay_out "$d"
  msi "$d/install.log" /i "$(win "$work/actions.msi")"
  local status=$?
  [ "$status" = 0 ] || complain "install: status $status"
  msi "$d/remove.log" /x "$(win "$work/actions.msi")" WALK=1 FAIL=1 \
    "WALK_DATA=$(win "$d/suite")${T}browser.startup.homepage${T}${T}${T}${T}${T}"
  status=$?
  [ "$status" = 67 ] || complain "uninstall: status $status, want 1603 (67)"
  # bob's profile has no start page to remove.
  has_line "$d/remove.log" "setupaid MsiUpdateUsersPrefsJsKV: $(win "$d/profiles/bob.work")\\prefs.js: unchanged"
  for p in ann.default carl.default; do
    has_line "$d/remove.log" "setupaid MsiUpdateUsersPrefsJsKV: $(win "$d/profiles/$p")\\prefs.js: edited"
    has_line "$d/remove.log" "setupaid MsiRollbackEdits: $(win "$d/profiles/$p")\\prefs.js: restored"
  done
  for p in "${profiles[@]}"; do
    cmp -s "$d/before/$p.js" "$d/profiles/$p/prefs.js" || complain "$p/prefs.js not restored"
  done
  no_journal
  msi "$d/removed.log" /x "$(win "$work/actions.msi")"
  status=$?
  [ "$status" = 0 ] || complain "the second uninstall: status $status"
}

halfway() {
  local d=$work/halfway
  lay_out "$d"
  # A read-only prefs.js cannot be rewritten; the profile after it can.
  chmod a-w "$d/profiles/bob.work/prefs.js"
  msi "$d/install.log" /i "$(win "$work/actions.msi")" WALK=1 \
    "WALK_DATA=$(win "$d/suite")${T}browser.startup.homepage${T}${T}${T}${T}${T}$home_line"
  local status=$?
  [ "$status" = 67 ] || complain "install: status $status, want 1603 (67)"
  has_line "$d/install.log" "setupaid MsiUpdateUsersPrefsJsKV: $(win "$d/profiles/bob.work")\\prefs.js: failed, unchanged, error 5"
  for p in ann.default carl.default; do
    has_line "$d/install.log" "setupaid MsiUpdateUsersPrefsJsKV: $(win "$d/profiles/$p")\\prefs.js: edited"
    has_line "$d/install.log" "setupaid MsiRollbackEdits: $(win "$d/profiles/$p")\\prefs.js: restored"
  done
  for p in "${profiles[@]}"; do
    cmp -s "$d/before/$p.js" "$d/profiles/$p/prefs.js" || complain "$p/prefs.js not as before"
  done
  chmod u+w "$d/profiles/bob.work/prefs.js"
  no_journal
}

baddata() {
  local d=$work/baddata
  mkdir -p "$d"
  local cfg=$d/settings.cfg
  printf 'language=en\r\n' >"$cfg"
  cp "$cfg" "$d/before.cfg"
  local w
  w=$(win "$cfg")
  local -a cases=(
    "five fields|$w${T}language=${T}${T}${T}language=de|CustomActionData: has 5 fields, not 7 (the seven arguments separated by six tabs), nothing changed"
    "eight fields|$w${T}language=${T}${T}${T}${T}${T}language=de${T}more|CustomActionData: has 8 fields, not 7 (the seven arguments separated by six tabs), nothing changed"
    "empty data||CustomActionData: is empty, not the seven arguments separated by six tabs, nothing changed"
    "missing file|$(win "$d/none.cfg")${T}language=${T}${T}${T}${T}${T}language=de|$(win "$d/none.cfg"): missing, error 2"
  )
  local i=0
  for c in "${cases[@]}"; do
    IFS='|' read -r name data line <<<"$c"
    msi "$d/$i.log" /i "$(win "$work/actions.msi")" EDIT1=1 "EDIT1_DATA=$data"
    local status=$?
    [ "$status" = 67 ] || complain "$name: status $status, want 1603 (67)"
    has_line "$d/$i.log" "setupaid MsiSearchReplaceFileLine: $line"
    cmp -s "$d/before.cfg" "$cfg" || complain "$name: settings.cfg changed"
    [ ! -e "$d/none.cfg" ] || complain "$name: none.cfg was made"
    i=$((i + 1))
  done
  no_journal
}

busy() {
  local d=$work/busy
  mkdir -p "$d"
  local cfg=$d/settings.cfg
  printf 'language=en\r\n' >"$cfg"
  # Held with no sharing for 2 s from about when the install starts.
  "$wine_run" "$prefix" "$bin/file_holder.exe" "$(win "$cfg")" 0 2000 none &
  local holder=$!
  sleep 0.3
  msi "$d/install.log" /i "$(win "$work/actions.msi")" EDIT1=1 \
    "EDIT1_DATA=$(win "$cfg")${T}language=${T}${T}${T}${T}${T}language=de"
  local status=$?
  wait "$holder"
  [ "$status" = 0 ] || complain "install: status $status"
  [ "$(cat "$cfg")" = "language=de" ] || complain "settings.cfg: $(cat "$cfg")"
  local line
  line=$(our_lines "$d/install.log" | grep -F "$(win "$cfg"): edited, waited ")
  local waited=${line##*waited }
  waited=${waited%% *}
  [ -n "$line" ] && [ "$waited" -ge 100 ] && [ "$waited" -le 5100 ] ||
    complain "no wait of 100 ms to 5 s logged: $(our_lines "$d/install.log" | tr '\n' '|')"
  echo "busy: $line"
  msi "$d/remove.log" /x "$(win "$work/actions.msi")"
  no_journal
}

kill_action() {
  local d=$work/kill
  mkdir -p "$d"
  local cfg=$d/large.cfg
  # 64 MB, so that the edit runs long enough to be killed in.
  { printf 'language=en\r\n'; head -c 67108864 /dev/zero | tr '\0' 'x' | fold -w 98 | sed 's/$/\r/'; } >"$cfg"
  cp "$cfg" "$d/before.cfg"
  msi "$d/install.log" /i "$(win "$work/actions.msi")" EDIT1=1 \
    "EDIT1_DATA=$(win "$cfg")${T}language=${T}${T}${T}${T}${T}language=de" &
  local install=$!
  # Once the original is kept, the edit starts: the custom-action server of
  # this prefix is killed then.
  local waited=0
  while ! compgen -G "$journal_root/rollback/*/*.rec" >/dev/null && [ $waited -lt 3000 ]; do
    sleep 0.002
    waited=$((waited + 1))
  done
  local killed=0
  for pid in $(pgrep -f 'msiexec.exe -Embedding'); do
    if tr '\0' '\n' </proc/"$pid"/environ 2>/dev/null | grep -qxF "WINEPREFIX=$prefix"; then
      kill -9 "$pid" && killed=$((killed + 1))
    fi
  done
  wait "$install"
  [ "$killed" -ge 1 ] || complain "no custom-action server to kill"
  # Whole: exactly the original, or exactly the edit's result.
  if ! cmp -s "$d/before.cfg" "$cfg"; then
    { tail -n +2 "$d/before.cfg"; printf 'language=de'; } | cmp -s - "$cfg" || complain "large.cfg is neither old nor new"
  fi
  # Wine's msiexec runs no rollback action once its custom-action server is
  # gone; the original stays kept, and the next rollback of the product,
  # here that of an install that fails, puts it back.
  compgen -G "$journal_root/rollback/*/*.rec" >/dev/null || complain "the kept original is gone"
  msi "$d/again.log" /i "$(win "$work/actions.msi")" FAIL=1
  has_line "$d/again.log" "setupaid MsiRollbackEdits: $(win "$cfg"): restored"
  cmp -s "$d/before.cfg" "$cfg" || complain "large.cfg not restored"
  rm -f "$cfg" "$d/before.cfg"
  msi "$d/remove.log" /x "$(win "$work/actions.msi")"
  no_journal
}

for scenario in "${scenarios[@]}"; do
  case $scenario in
  example | rollback | halfway | baddata | busy) "$scenario" ;;
  kill) kill_action ;;
  uninstall) failed_uninstall ;;
  *) complain "no such scenario" ;;
  esac
done
[ "$fail" = 0 ] && echo "msi_test: ${scenarios[*]}: passed ($arch)"
exit "$fail"
