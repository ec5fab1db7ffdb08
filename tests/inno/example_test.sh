#!/bin/bash
# The Inno Setup example (integrations/inno/example.iss), compiled by the
# real ISCC.exe around the x86 DLL and the stand-in kvstore32.dll, run
# silently in a fresh folder whose path has a space in it, then once more,
# then uninstalled. Checked by the files, the keys and Setup's log: every
# profile gets the start page and loses it again on uninstall, settings.cfg
# is edited, a second run changes nothing, and {app} and Setup's temporary
# folders are gone at the end.
# usage: example_test.sh COMPILER_DIR PREFIX DLL STAND_IN_DIR BIN_DIR WORK_DIR
#   BIN_DIR holds key_probe.exe.
set -u
# COMPILER_DIR: where tools/inno-compiler.sh installs ISCC.exe (once).
for a in "$@"; do set -- "$@" "$(realpath -m "$a")" && shift; done
compiler=$1 prefix=$2 dll=$3 standin=$4 bin=$5 work=$6
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
. "$here/run_setup.sh"
rm -rf "$work"
inno_up || exit 1
fail=0
complain() { echo "$*"; fail=1; }
probe() { wine "$bin/key_probe.exe" "$@" | tr -d '\r'; }
temp_dirs() { find "$prefix/drive_c/users" -maxdepth 4 -type d -name 'is-*.tmp' 2>/dev/null; }
keys='Software\setupaid example'
home='user_pref("browser.startup.homepage", "https://intranet.example.com/");'

inno_compile "$root/integrations/inno/example.iss" "$work" "SetupaidDllSource=$(win "$dll")" \
  "StandInDir=$(win "$standin")" >"$work/iscc.out" 2>&1 ||
  { cat "$work/iscc.out" && exit 1; }
app="$work/Program Files/suite"
profiles=$work/profiles
probe delete "$keys" >/dev/null
temp_before=$(temp_dirs)
install() {  # log
  inno_run "$work/example-setup.exe" "$1" "/DIR=$(win "$app")" "/PROFILES=$(win "$profiles")"
}

install "$work/first.log"
status=$?
[ "$status" -eq 0 ] || complain "Setup ended with status $status"
expect=(
  version "$(sed -n 's/^#define SetupaidVersion "\(.*\)"$/\1/p' "$root/integrations/inno/setupaid.iss").0, as setupaid.iss"
  UpdateUsersPrefsJsKVW 0
  UpdateUsersPrefsJsKV 0
  GetMailPath 'C:\Users\ann\Mail'
  GetMailPathAnsi 'C:\Users\ann\Mail'
  ExtractPath 'C:\Mail\Box'
  ExtractPathAnsi 'C:\Mail\Box'
  DirExists.app 1
  DirExists.missing 0
  DirExistsAnsi.app 1
  FileExists.kvstore 1
  FileExists.missing 0
  FileExistsAnsi.cfg 1
  WinSpawn 1
  WinSpawn.missing 0
  WinSpawnAnsi 1
  RegisterDll32 1
  RegisterDll32Ansi 1
  RegisterDll16.missing 0
  RegisterDll16Ansi.missing 0
  RegDeleteNameDefault 0
  RegDeleteNameDefaultAnsi 2
  UpdateRegSecurity 0
  UpdateRegSecurityAnsi 2
)
for ((i = 0; i < ${#expect[@]}; i += 2)); do
  got=$(logged "$work/first.log" example "${expect[i]}")
  [ "$got" = "${expect[i + 1]}" ] || complain "${expect[i]}: logged '$got', want '${expect[i + 1]}'"
done
now=$(date +%s)
got=$(logged "$work/first.log" example GetTime)
[ "${got:-0}" -ge $((now - 600)) ] && [ "${got:-0}" -le $((now + 60)) ] ||
  complain "GetTime: logged '$got', not about $now"
case $(logged "$work/first.log" example QueryTavrelInstall) in 0 | 1) ;; *) complain "QueryTavrelInstall: not 0 or 1" ;; esac
for call in UpdateUsersPrefsJsKVResultW UpdateUsersPrefsJsKVResult SearchReplaceFileLineResultW \
  SearchReplaceFileLineResult; do
  grep -q "setupaid: $call(.*) = 0\$" "$work/first.log" || complain "the log has no line for $call"
done
grep -q 'FAILED' "$work/first.log" && complain "a call failed: $(grep FAILED "$work/first.log")"

# The files, byte for byte.
printf '// Preferences of this profile.\r\nuser_pref("mail.directory", "C:\\\\Users\\\\ann\\\\Mail");\r\n%s\r\n' \
  "$home" >"$work/ann.want"
printf '// Preferences of this profile.\r\nuser_pref("network.proxy.type", 4);\r\n%s\r\n' "$home" \
  >"$work/bob.want"
printf 'language=en-GB\r\nupdate.channel=stable\r\n' >"$work/settings.want"
cmp -s "$profiles/ann.default/prefs.js" "$work/ann.want" || complain "ann's prefs.js: $(cat -A "$profiles/ann.default/prefs.js")"
cmp -s "$profiles/bob.work/prefs.js" "$work/bob.want" || complain "bob's prefs.js: $(cat -A "$profiles/bob.work/prefs.js")"
[ -e "$profiles/dora.new/prefs.js" ] && complain "dora's prefs.js was made"
cmp -s "$app/settings.cfg" "$work/settings.want" || complain "settings.cfg: $(cat -A "$app/settings.cfg")"
tr -d '\r ' <"$app/spawned.txt" 2>/dev/null | grep -qx spawned || complain "WinSpawn's program did not run"
[ -f "$app/setupaid.dll" ] || complain "no setupaid.dll in {app} for the uninstaller"
[ "$(probe default "$keys\\Target")" = absent ] || complain "Target's empty default value is still there"
[ "$(probe dacl "$keys\\Target")" = "$(probe dacl "$keys\\Source")" ] ||
  complain "Target's DACL is not Source's"
[ "$(temp_dirs)" = "$temp_before" ] || complain "Setup left its temporary folder: $(temp_dirs)"

# A second run finds the sample installation and changes nothing.
for f in "$profiles/ann.default/prefs.js" "$profiles/bob.work/prefs.js" "$app/settings.cfg"; do
  cp "$f" "$f.first"
done
install "$work/second.log"
status=$?
[ "$status" -eq 0 ] || complain "the second run ended with status $status"
for f in "$profiles/ann.default/prefs.js" "$profiles/bob.work/prefs.js" "$app/settings.cfg"; do
  cmp -s "$f" "$f.first" || complain "the second run changed $f"
  rm -f "$f.first"
done

# The uninstaller takes the start page out of every profile and leaves no
# {app}; the profiles stay.
inno_uninstall "$app/unins000.exe" "$work/uninstall.log" || complain "the uninstaller failed"
printf '// Preferences of this profile.\r\nuser_pref("mail.directory", "C:\\\\Users\\\\ann\\\\Mail");\r\n' \
  >"$work/ann.want"
printf '// Preferences of this profile.\r\nuser_pref("network.proxy.type", 4);\r\n' >"$work/bob.want"
cmp -s "$profiles/ann.default/prefs.js" "$work/ann.want" || complain "after uninstall, ann's prefs.js: $(cat -A "$profiles/ann.default/prefs.js")"
cmp -s "$profiles/bob.work/prefs.js" "$work/bob.want" || complain "after uninstall, bob's prefs.js: $(cat -A "$profiles/bob.work/prefs.js")"
grep -q "setupaid: UpdateUsersPrefsJsKVResultW(.*, '') = 0\$" "$work/uninstall.log" ||
  complain "the uninstaller's log has no walk"
# Its texts as the script gives them: the key with its quotes, the line's
# quotes, Pascal's ''.
grep -qF "'\"browser.startup.homepage\"', '', '', '', '', '')" "$work/uninstall.log" ||
  complain "the uninstaller's log does not show the key as given: $(grep -a 'UpdateUsersPrefsJsKVResultW' "$work/uninstall.log")"
[ -e "$app" ] && complain "{app} is still there: $(ls -A "$app")"
wine "$bin/key_probe.exe" default "$keys\\Target" >/dev/null 2>&1 && complain "the uninstaller left $keys"

if [ "$fail" -ne 0 ]; then
  for log in "$work"/*.log; do
    echo "--- $log:"
    grep -E 'example:|setupaid:|rror|xception' "$log"
  done
  exit 1
fi
probe delete "$keys" >/dev/null
rm -rf "$work"
echo "the Inno Setup example: installed, run again and uninstalled as expected"
