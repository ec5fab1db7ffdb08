#!/bin/bash
# The example installer, built by makensis as an ANSI and as a Unicode
# installer, run silently under Wine on a sample installation whose path has
# a space in it, as "C:\Program Files" has. Checks the answers it recorded and
# the files, keys and component registration it left; that a second run
# changes nothing; and that a failed rewrite ends the installer with status 1.
# NSIS 3 restricts the installer's DLL search to System32 at its start, so
# the profile walk must find the stand-in's companion kvfile32.dll beside it.
# The texts and the icon of its program folder page load through the DLL's
# module handle in silent runs too, and the log records them: IDs and size.
# usage: example_test.sh WINE_RUN PREFIX BIN_DIR NSIS_DIR KVSTORE_DLL SAMPLE_SCRIPT WORK_DIR
set -u
wine_run=$1 prefix=$2 bin=$3 nsis=$4 kvstore=$5 sample=$6 work=$7
rm -rf "$work"
mkdir -p "$work"
fail=0
complain() { echo "$kind: $*"; fail=1; }
win() { printf 'Z:%s' "${1//\//\\}"; }
probe() { "$wine_run" "$prefix" "$bin/key_probe.exe" "$@" | tr -d '\r'; }
plugin_dirs() { find "$prefix/drive_c" -maxdepth 4 -type d -name 'ns*.tmp' 2>/dev/null; }

keys='Software\setupaid example'
sddl='D:P(A;;KA;;;WD)(A;;KR;;;BU)'
new_line='user_pref("browser.startup.homepage", "https://intranet.example.com/");'

# Runs the installer silently on DIR/suite. cmd passes /D= unquoted, as a
# user types it: NSIS takes the rest of the command line as the directory.
install() {  # kind dir
  REGISTER_COUNT_FILE="$(win "$2/count.txt")" \
    "$wine_run" "$prefix" cmd /c "$(win "$nsis/example-$1.exe") /S /D=$(win "$2/suite")" \
    >"$2.out" 2>&1
}

# The answers the installer records, but for the clock and the sample.
expected_log() {
  cat <<'LOG'
text152=Initializing setup...
page.text117=Program folder:
page.text270=Please wait, configuring %s...
page.icon5=32x32
UpdateUsersPrefsJsKV=0
GetMailPath=C:\Users\ann\Mail
ExtractPath=11 C:\Mail\Box
direxist.instdir=1
direxist.missing=0
fileexist.kvstore=1
fileexist.cfg=1
fileexist.none=0
WinSpawn=1
WinSpawn.missing=0
RegisterDll32=0
RegisterDll32.missing=1
RegDeleteNameDefault=0
UpdateRegSecurity=0
UpdateRegSecurity.missing=2
GetTime=
QueryTavrelInstall=
registers=abc
LOG
}

check_files() {  # dir
  local dir=$1 name
  for name in ann.default bob.work carl.default; do
    { grep -vF '"browser.startup.homepage"' "$dir/before/$name.js"; printf '%s\r\n' "$new_line"; } \
      >"$dir/expected.js"
    cmp -s "$dir/expected.js" "$dir/profiles/$name/prefs.js" || complain "$name/prefs.js differs"
  done
  [ -e "$dir/profiles/dora.new/prefs.js" ] && complain "a prefs.js appeared in dora.new"
  [ -f "$dir/suite/kvfile32.dll" ] || complain "the sample has no kvfile32.dll beside kvstore32.dll"
  grep -q '^KV_RegOpen' "$dir/suite/kvstore.log" 2>/dev/null ||
    complain "the stand-in logged no KV_RegOpen through its companion"
  cmp -s "$dir/before/carl.user.js" "$dir/profiles/carl.default/user.js" ||
    complain "carl's read-only user.js changed"
  [ "$(cat "$dir/suite/settings.cfg")" = $'language=en\r\nupdate.channel=stable\r' ] ||
    complain "settings.cfg: $(cat -A "$dir/suite/settings.cfg")"
  [ "$(tr -d '\r\n ' <"$dir/suite/spawned.txt" 2>/dev/null)" = spawned ] ||
    complain "the spawned program left no spawned.txt"
  [ "$(cat "$dir/count.txt" 2>/dev/null)" = x ] || complain "component.dll registered $(cat "$dir/count.txt" 2>/dev/null | wc -c) times, want once"
  [ "$(probe dacl "$keys\\Target")" = "$sddl" ] ||
    complain "Target's DACL: $(probe dacl "$keys\\Target"), want $sddl"
  [ "$(probe default "$keys\\Target")" = absent ] || complain "Target's empty default value is still there"
  [ "$(probe value "$keys\\Target" Version)" = 1.0 ] || complain "Target's Version value is gone"
  # Each call unloads the DLL, so the installer could remove $PLUGINSDIR.
  local left
  left=$(plugin_dirs)
  [ -z "$left" ] || complain "plug-in directories left: $left"
}

# Plug-in directories that an earlier, failed run left.
plugin_dirs | while read -r left; do rm -rf "$left"; done

for kind in ansi unicode; do
  dir="$work/$kind install"
  "$sample" "$dir" "$kvstore"
  cp "$bin/register_counts.dll" "$dir/suite/component.dll"
  probe delete "$keys" >/dev/null
  probe set-dacl "$keys\\Source" "$sddl" >/dev/null || complain "cannot make the Source key"

  before=$(date +%s)
  install "$kind" "$dir"
  status=$?
  after=$(date +%s)
  [ "$status" -eq 0 ] || { complain "installer exit status $status"; cat "$dir.out"; }
  log="$dir/suite/setupaid-example.log"
  diff <(expected_log) <(tr -d '\r' <"$log" | sed -E 's/^(GetTime|QueryTavrelInstall)=.*/\1=/') ||
    complain "the answers differ (above: want <, got >)"
  time=$(tr -d '\r' <"$log" | sed -n 's/^GetTime=//p')
  { [ "$time" -ge "$before" ] && [ "$time" -le "$after" ]; } 2>/dev/null ||
    complain "GetTime=$time, not within $before..$after"
  grep -qxE 'QueryTavrelInstall=[01]' <(tr -d '\r' <"$log") || complain "QueryTavrelInstall is not 0 or 1"
  check_files "$dir"
done

# Run again: every preference, setting and key is already as wanted.
kind=unicode
dir="$work/unicode install"
mkdir -p "$dir.first"
cp -a "$dir/profiles" "$dir/suite/settings.cfg" "$dir.first/"
: >"$dir/count.txt"
install unicode "$dir" || complain "second run: exit status $?"
for name in ann.default bob.work carl.default; do
  cmp -s "$dir.first/profiles/$name/prefs.js" "$dir/profiles/$name/prefs.js" ||
    complain "second run changed $name/prefs.js"
done
cmp -s "$dir.first/settings.cfg" "$dir/suite/settings.cfg" || complain "second run changed settings.cfg"
[ "$(cat "$dir/count.txt")" = x ] || complain "second run: component.dll not registered once"

# A mail directory longer than an NSIS variable: the DLL writes it whole into
# the macro's 4094-byte buffer and the variable gets what it can hold.
kind=long
dir="$work/long install"
"$sample" "$dir" "$kvstore"
long="D:/$(head -c 3000 /dev/zero | tr '\0' m)"
sed -i "s|^user_pref(\"mail.directory\".*|user_pref(\"mail.directory\", \"$long\");\r|" \
  "$dir/profiles/ann.default/prefs.js"
install ansi "$dir" || complain "exit status $?"
got=$(tr -d '\r' <"$dir/suite/setupaid-example.log" | sed -n 's/^GetMailPath=//p')
want=${long:0:1023}
[ "$got" = "$want" ] || complain "GetMailPath gave ${#got} characters: ${got:0:40}..., want ${#want}"
grep -q '^registers=abc' <(tr -d '\r' <"$dir/suite/setupaid-example.log") ||
  complain "the installer did not run to its end"

# A file that cannot be rewritten ends the installer with status 1.
kind=failure
dir="$work/failing install"
"$sample" "$dir" "$kvstore"
rm "$dir/suite/settings.cfg"
install unicode "$dir"
status=$?
[ "$status" -eq 1 ] || complain "exit status $status, want 1"
grep -q '^UpdateUsersPrefsJsKV=0' <(tr -d '\r' <"$dir/suite/setupaid-example.log") ||
  complain "the installer did not get as far as the rewrite"
grep -q '^direxist' <(tr -d '\r' <"$dir/suite/setupaid-example.log") &&
  complain "the installer went on after the failed rewrite"
# Ended by the DLL, it could not remove its plug-in directory.
plugin_dirs | while read -r left; do rm -rf "$left"; done

probe delete "$keys" >/dev/null
[ "$fail" -eq 0 ] && echo "the example installer did what it says, ANSI and Unicode"
exit "$fail"
