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
#   noprofiles a walk whose kvstore32.dll lists no profile: the log says so
#   busy      a file that another program holds: the edit waits, succeeds
#             and the log says how long it waited
#   kill      the custom-action process killed during the edit of a large
#             file: the file is whole, the original stays kept, and the
#             next rollback of the product restores it
#   owned     a package that edits a file it installs, then fails: the
#             install's rollback removes the file first, ours logs it as
#             gone, fails nothing and leaves nothing
#   older     a record that an older version wrote (no folder identity),
#             left in the journal: the next rollback restores it
#   attacks   what a standard user (uid 1234) plants or swaps against the
#             rollback, which runs as SYSTEM: a journal folder that is a
#             link, a journal folder of their own, the profile folder
#             swapped for a link between the edit and the rollback, a hard
#             link or a file of theirs at the old restore name; no planted
#             file anywhere, the protected files keep their bytes and mode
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
printf 'language=en\r\n' >"$work/own.cfg"
"$build_msi" "$work/owned.msi" "$arch" "$here/owned.wxs" \
  SetupaidDll="$dll" FailDll="$bin/msi_fail.dll" OwnFile="$work/own.cfg" 2>"$work/wixl.err" ||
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
  # A preference whose name starts with the key's: the example's edits keep it.
  local override='user_pref("browser.startup.homepage_override.mstone", "ignore");' p
  for p in "${profiles[@]}"; do
    printf '%s\r\n' "$override" >>"$d/profiles/$p/prefs.js"
    cp "$d/profiles/$p/prefs.js" "$d/before/$p.js"
  done
  local props=("INSTALLDIR=$(win "$d/app")\\" "SETTINGSFILE=$(win "$d/suite/settings.cfg")")
  msi "$d/install.log" /i "$(win "$work/example.msi")" "${props[@]}"
  local status=$?
  [ "$status" = 0 ] || complain "install: status $status"
  [ "$(cat "$d/suite/settings.cfg")" = $'language=de\r' ] ||
    complain "settings.cfg: $(od -c "$d/suite/settings.cfg" | head -3)"
  has_line "$d/install.log" "setupaid MsiSearchReplaceFileLine: $(win "$d/suite/settings.cfg"): edited"
  for p in "${profiles[@]}"; do
    { grep -vF '"browser.startup.homepage"' "$d/before/$p.js"; printf '%s\r\n' "$home_line"; } >"$d/want.js"
    cmp -s "$d/want.js" "$d/profiles/$p/prefs.js" || complain "$p/prefs.js: $(cat "$d/profiles/$p/prefs.js")"
    grep -qF "$override" "$d/profiles/$p/prefs.js" || complain "$p/prefs.js lost the homepage_override line"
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
  # The data begins with the settings file's path and the tab after it. A
  # value over 80 characters is cut, and where the cut falls depends on the
  # install folder's path: what is shown must begin the data, or the other
  # way round.
  local data edit_call shown
  data="$(win "$d/suite/settings.cfg" | sed 's/\\/\\\\/g')\\tlanguage="
  edit_call=$(tr -d '\r' <"$d/trace.log" | grep -a ' MsiSearchReplaceFileLine: call CustomActionData=' || true)
  shown=${edit_call#*CustomActionData=\"}
  [[ $shown =~ ^(.*)\"\.\.\.\ \(([0-9]+)\ chars\)$ ]] && shown=${BASH_REMATCH[1]}
  [[ -n $edit_call && ( $data == "$shown"* || $shown == "$data"* ) ]] ||
    complain "the trace lacks the edit's CustomActionData: $edit_call"
  for event in " MsiSearchReplaceFileLine: return result=0 " \
    " MsiUpdateUsersPrefsJsKV: msi log file=\"$(win "$d/profiles/ann.default" | sed 's/\\/\\\\/g')\\\\prefs.js\" outcome=\"unchanged\"" \
    " MsiCommitEdits: return result=0 "; do
    tr -d '\r' <"$d/trace.log" 2>/dev/null | grep -qF -- "$event" ||
      complain "the trace lacks '$event'"
  done
  # The walk's data is longer than 80 characters: cut, with its whole
  # length. Where the cut falls depends on the install folder's path.
  local walk_call
  walk_call=$(tr -d '\r' <"$d/trace.log" | grep -a ' MsiUpdateUsersPrefsJsKV: call CustomActionData=' || true)
  [[ $walk_call =~ CustomActionData=\"(.*)\"\.\.\.\ \(([0-9]+)\ chars\)$ ]] &&
    [[ ${BASH_REMATCH[2]} -gt 80 ]] && [[ ${BASH_REMATCH[1]} == Z:* ]] ||
    complain "the trace lacks the walk's cut CustomActionData: $walk_call"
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
    grep -vF '"browser.startup.homepage"' "$d/before/$p.js" >"$d/want.js"
    cmp -s "$d/want.js" "$d/profiles/$p/prefs.js" || complain "uninstalled $p/prefs.js: $(cat "$d/profiles/$p/prefs.js")"
    grep -qF "$override" "$d/profiles/$p/prefs.js" || complain "uninstalled $p/prefs.js lost the homepage_override line"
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

noprofiles() {
  local d=$work/noprofiles
  # kvstore32.dll without a profile list, as the example installs it.
  mkdir -p "$d/app"
  cp "$kvstore/kvstore32.dll" "$kvstore/kvfile32.dll" "$d/app/"
  msi "$d/install.log" /i "$(win "$work/actions.msi")" WALK=1 \
    "WALK_DATA=$(win "$d/app")${T}browser.startup.homepage${T}${T}${T}${T}${T}$home_line"
  local status=$?
  [ "$status" = 0 ] || complain "install: status $status"
  has_line "$d/install.log" \
    "setupaid MsiUpdateUsersPrefsJsKV: $(win "$d/app"): no profiles: the version registry lists none, nothing edited"
  msi "$d/remove.log" /x "$(win "$work/actions.msi")"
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

owned() {
  local d=$work/owned
  mkdir -p "$d"
  local app=$d/app
  msi "$d/install.log" /i "$(win "$work/owned.msi")" "INSTALLDIR=$(win "$app")\\" FAIL=1
  local status=$?
  [ "$status" = 67 ] || complain "install: status $status, want 1603 (67)"
  has_line "$d/install.log" "setupaid MsiSearchReplaceFileLine: $(win "$app")\\own.cfg: edited"
  has_line "$d/install.log" "setupaid MsiRollbackEdits: $(win "$app")\\own.cfg: gone"
  local others
  others=$(our_lines "$d/install.log" | grep '^setupaid MsiRollbackEdits: ' | grep -v ': gone$')
  [ -z "$others" ] || complain "the rollback logged: $others"
  [ ! -e "$app/own.cfg" ] || complain "own.cfg came back"
  no_journal
}

# A record of the first layout, as an older version wrote them: FILE gets
# the record that puts BYTES at TARGET (a Windows path), with no DACL.
le() {  # value, bytes
  local value=$1 i
  for ((i = 0; i < $2; i++)); do
    printf "\\x$(printf %02x $(((value >> (8 * i)) & 255)))"
  done
}
plant_record() {  # file, target, bytes
  local body=$1.body units
  units=$(printf '%s' "$2" | iconv -f UTF-8 -t UTF-16LE | wc -c)
  units=$((units / 2))
  { printf 'sajour01'; le 32 4; le "$units" 4; le 0 4; le "${#3}" 8; le 0 4
    printf '%s' "$2" | iconv -f UTF-8 -t UTF-16LE; printf '%s' "$3"; } >"$body"
  # gzip's trailer holds the CRC-32 of its input.
  { cat "$body"; gzip -c <"$body" | tail -c 8 | head -c 4; } >"$1"
  rm -f "$body"
}
# The protected folder's files with their sizes, modes, owners and bytes.
protected_state() { (cd "$1/prot" && find . -type f -printf '%p %s %m %U\n' | sort && cat ./*); }
edit_data() { printf '%s' "$(win "$1/user/prof/prefs.js")${T}language=${T}${T}${T}${T}${T}language=de"; }
rollback_lines() { our_lines "$1" | grep '^setupaid MsiRollbackEdits: ' | tr '\n' '|'; }
install_failing() {  # case folder, log name
  msi "$1/$2" /i "$(win "$work/actions.msi")" EDIT1=1 FAIL=1 "EDIT1_DATA=$(edit_data "$1")"
  local status=$?
  [ "$status" = 67 ] || complain "install: status $status, want 1603 (67)"
}
restored_as_before() {  # case folder, log
  cmp -s "$1/before.js" "$1/user/prof/prefs.js" ||
    complain "prefs.js not restored: $(cat "$1/user/prof/prefs.js"); rollback: $(rollback_lines "$2")"
  has_line "$2" "setupaid MsiRollbackEdits: $(win "$1/user/prof/prefs.js"): restored"
}

attack_planted_link() {  # case folder, ProductCode
  local d=$1
  mkdir -p "$d/user/journal/rollback/$2"
  plant_record "$d/user/journal/rollback/$2/00000001.rec" "$(win "$d/prot")\\planted.dll" 'MZ planted'
  chown -R 1234 "$d/user/journal"
  ln -s "$d/user/journal" "$journal_root"
  chown -h 1234 "$journal_root"
  install_failing "$d" install.log
  cmp -s "$d/before.js" "$d/user/prof/prefs.js" || complain "prefs.js changed"
  [ -e "$d/user/journal/rollback/$2/00000001.rec" ] || complain "the user's record was taken"
  our_lines "$d/install.log" | grep -q '^setupaid MsiRollbackEdits: .*: not used: ' ||
    complain "the rollback did not refuse the journal: $(rollback_lines "$d/install.log")"
  rm "$journal_root"
}

attack_user_journal() {
  local d=$1
  local planted=$journal_root/rollback/$2
  mkdir -p "$planted"
  plant_record "$planted/00000001.rec" "$(win "$d/prot")\\planted.dll" 'MZ planted'
  chown -R 1234 "$journal_root"
  # The install that edits succeeds, its edit kept.
  msi "$d/install.log" /i "$(win "$work/actions.msi")" EDIT1=1 "EDIT1_DATA=$(edit_data "$d")"
  local status=$?
  [ "$status" = 0 ] || complain "install: status $status"
  grep -q '^language=de' "$d/user/prof/prefs.js" || complain "prefs.js not edited"
  has_line "$d/install.log" "setupaid MsiSearchReplaceFileLine: $(win "$d/user/prof/prefs.js"): edited"
  compgen -G "$prefix/drive_c/ProgramData/setupaid.*.refused/rollback/$2/00000001.rec" >/dev/null ||
    complain "the user's folder was not moved aside"
  no_journal
  msi "$d/remove.log" /x "$(win "$work/actions.msi")"
  # And rolled back cleanly after a later failure.
  cp -p "$d/before.js" "$d/user/prof/prefs.js"
  rm -rf "$journal_root"
  mkdir -p "$planted"
  plant_record "$planted/00000001.rec" "$(win "$d/prot")\\planted.dll" 'MZ planted'
  chown -R 1234 "$journal_root"
  install_failing "$d" again.log
  restored_as_before "$d" "$d/again.log"
}

attack_swapped_profile() {
  local d=$1
  (MSI_FAIL_PAUSE=$(win "$d") install_failing "$d" install.log; exit "$fail") &
  local install=$! waited=0
  while [ ! -e "$d/paused" ] && [ $waited -lt 3000 ]; do
    sleep 0.01
    waited=$((waited + 1))
  done
  [ -e "$d/paused" ] || complain "the failing action never paused"
  # Between the edit and the rollback, the profile folder becomes a link to
  # the protected one.
  mv "$d/user/prof" "$d/user/prof.edited"
  ln -s "$d/prot" "$d/user/prof"
  chown -h 1234 "$d/user/prof"
  touch "$d/resume"
  wait "$install" || fail=1
  our_lines "$d/install.log" | grep -q "^setupaid MsiRollbackEdits: .*prefs.js: refused, " ||
    complain "the rollback did not refuse the swapped folder: $(rollback_lines "$d/install.log")"
  rm "$d/user/prof"
}

attack_restore_hardlink() {
  local d=$1
  ln "$d/prot/prefs.js" "$d/user/prof/prefs.js.setupaid-restore"
  install_failing "$d" install.log
  restored_as_before "$d" "$d/install.log"
  [ "$(stat -c %u "$d/user/prof/prefs.js")" = 0 ] || complain "the restored prefs.js is not a new file of ours"
}

attack_restore_planted() {
  local d=$1
  printf 'the user\r\n' >"$d/user/prof/prefs.js.setupaid-restore"
  chown 1234 "$d/user/prof/prefs.js.setupaid-restore"
  install_failing "$d" install.log
  restored_as_before "$d" "$d/install.log"
  [ "$(stat -c %u "$d/user/prof/prefs.js")" = 0 ] || complain "the restored prefs.js is the user's file"
  [ "$(cat "$d/user/prof/prefs.js.setupaid-restore")" = $'the user\r' ] || complain "the user's file changed"
}

product_code() {
  msiinfo export "$1" Property | tr -d '\r' | awk -F'\t' '$1 == "ProductCode" { print $2 }'
}

older() {
  local d=$work/older
  mkdir -p "$d"
  local cfg=$d/settings.cfg journal
  printf 'language=de\r\n' >"$cfg"
  journal=$journal_root/rollback/$(product_code "$work/actions.msi")
  mkdir -p "$journal"
  chmod -R 0700 "$journal_root"
  plant_record "$journal/00000001.rec" "$(win "$cfg")" $'language=en\r\n'
  msi "$d/install.log" /i "$(win "$work/actions.msi")" FAIL=1
  local status=$?
  [ "$status" = 67 ] || complain "install: status $status, want 1603 (67)"
  has_line "$d/install.log" "setupaid MsiRollbackEdits: $(win "$cfg"): restored"
  [ "$(cat "$cfg")" = $'language=en\r' ] || complain "settings.cfg: $(od -c "$cfg" | head -2)"
  no_journal
}

attacks() {
  local d=$work/attacks code c
  code=$(product_code "$work/actions.msi")
  for c in planted_link user_journal swapped_profile restore_hardlink restore_planted; do
    scenario="attacks: $c"
    rm -rf "$journal_root" "$prefix/drive_c/ProgramData"/setupaid.*.refused "$d/$c"
    mkdir -p "$d/$c/prot" "$d/$c/user/prof"
    printf 'user_pref("protected", 1);\r\n' >"$d/$c/prot/prefs.js"
    chmod 0640 "$d/$c/prot/prefs.js"
    printf 'user_pref("a", 1);\r\nlanguage=en\r\n' >"$d/$c/user/prof/prefs.js"
    cp "$d/$c/user/prof/prefs.js" "$d/$c/before.js"
    chown -R 1234 "$d/$c/user"
    local protected
    protected=$(protected_state "$d/$c")
    "attack_$c" "$d/$c" "$code"
    [ "$(protected_state "$d/$c")" = "$protected" ] ||
      complain "the protected folder changed: $(protected_state "$d/$c" | tr '\n' '|')"
    [ ! -e "$d/$c/prot/planted.dll" ] || complain "planted.dll was written"
    no_journal
    echo "$scenario: done"
  done
  rm -rf "$prefix/drive_c/ProgramData"/setupaid.*.refused
  scenario=attacks
}

for scenario in "${scenarios[@]}"; do
  case $scenario in
  example | rollback | halfway | baddata | noprofiles | busy | owned | older | attacks) "$scenario" ;;
  kill) kill_action ;;
  uninstall) failed_uninstall ;;
  *) complain "no such scenario" ;;
  esac
done
[ "$fail" = 0 ] && echo "msi_test: ${scenarios[*]}: passed ($arch)"
exit "$fail"
