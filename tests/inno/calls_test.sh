#!/bin/bash
# A real Inno Setup 6 Setup calls the exports through setupaid.iss
# (tests/inno/calls.iss) on fixtures with names in and outside the ANSI code
# page, and each case is checked by its effects: the bytes of the files, the
# keys, the component's registration count and the log.
# usage: calls_test.sh COMPILER_DIR PREFIX DLL STAND_IN_DIR BIN_DIR BESIDE_DIR WORK_DIR
#   BIN_DIR holds key_probe.exe, BESIDE_DIR the component that needs a
#   library beside it (register_needs_dep.dll) and that library.
set -u
# COMPILER_DIR: where tools/inno-compiler.sh installs ISCC.exe (once).
for a in "$@"; do set -- "$@" "$(realpath -m "$a")" && shift; done
compiler=$1 prefix=$2 dll=$3 standin=$4 bin=$5 beside=$6 work=$7
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
. "$here/run_setup.sh"
rm -rf "$work"
inno_up || exit 1
fail=0
complain() { echo "$*"; fail=1; }
probe() { wine "$bin/key_probe.exe" "$@" | tr -d '\r'; }
bytes() { od -An -tx1 -v "$1" | tr -d ' \n'; }
utf16() { printf '\xff\xfe'; printf '%s' "$1" | iconv -f UTF-8 -t UTF-16LE; }

src=$work/src
mkdir -p "$src/Łódź" "$src/Lodz" "$src/José" "$src/日本" "$src/profiles/alpha" "$src/profiles/beta"
printf 'city=Kraków\r\nname=x\r\n' >"$src/Łódź/settings.ini"
cp "$src/Łódź/settings.ini" "$src/Lodz/settings.ini"
printf 'name=Café\nregion=x\n' >"$src/utf8.ini"
printf '\xef\xbb\xbfname=old\r\n' >"$src/utf8bom.ini"
utf16 $'region=Łódź\r\nname=x\r\n' >"$src/utf16.ini"
printf 'k=1\r\n' >"$src/alias.ini"
printf 'user_pref("mail.directory", "C:\\\\Users\\\\José\\\\日本");\r\n' >"$src/José/prefs.js"
printf 'user_pref("mail.directory", "D:\\\\日本");\r\n' >"$src/日本/prefs.js"
printf 'user_pref("browser.startup.homepage", "about:home");\r\nuser_pref("a", 1);\r\n' \
  >"$src/profiles/alpha/prefs.js"
utf16 $'user_pref("browser.startup.homepage", "about:home");\r\n' >"$src/profiles/beta/prefs.js"
cp "$prefix/drive_c/windows/system32/cmd.exe" "$src/日本/tool.exe"
cp "$beside/register_needs_dep.dll" "$src/Łódź/component.dll"
cp "$beside/register_dependency.dll" "$src/Łódź/"
keys='Software\setupaid inno\Café Ñandú'
sddl='D:P(A;;KA;;;WD)(A;;KR;;;BU)'
probe delete 'Software\setupaid inno' >/dev/null
probe set-dacl "$keys\\Source" "$sddl" >/dev/null || complain "cannot make the Source key"

inno_compile "$here/calls.iss" "$src" "SetupaidDllSource=$(win "$dll")" \
  "StandInDir=$(win "$standin")" >"$work/iscc.out" 2>&1 ||
  { cat "$work/iscc.out" && exit 1; }
log=$work/calls.log
REGISTER_COUNT_FILE=$(win "$work/count.txt") inno_run "$src/calls-setup.exe" "$log" \
  "/DIR=$(win "$src/app")"
status=$?
[ "$status" -eq 0 ] || complain "Setup ended with status $status"

# The answers Setup logged, case by case: name, then the value.
expect=(
  edit.lodz '1 00000000'
  edit.utf8 '1 00000000'
  edit.utf8bom '1 00000000'
  edit.utf16 '1 00000000'
  edit.missing '0 80070003'
  alias.edit '1 00000000'
  alias.passed NOTEXIST
  alias.copy NOTEXIST
  alias.raw 0
  alias.raw.passed NOTEXIST
  alias.raw.copy NOTEXIST
  alias.ansi '1 00000000'
  alias.ansi.passed EXIST
  alias.ansi.copy EXIST
  walk '1 00000000'
  walk.nolibrary '0 8007007E'
  mail.jose 'C:\Users\José\日本'
  mail.nihon 'D:\日本'
  mail.missing ''
  extract 'C:\José\日本'
  extract.none ''
  fileexist.missing 0
  fileexist.present 1
  direxist.nihon 1
  direxist.missing 0
  spawn.nihon 1
  spawn.missing 0
  register32 1
  register16 1
  register.missing 0
  regdefault 0
  regsecurity 0
  regsecurity.missing 2
  trace 1
)
for ((i = 0; i < ${#expect[@]}; i += 2)); do
  name=${expect[i]} want=${expect[i + 1]}
  grep -q "   case: $name=" "$log" || { complain "$name: not in the log"; continue; }
  got=$(logged "$log" case "$name")
  [ "$got" = "$want" ] || complain "$name: logged '$got', want '$want'"
done

# The files, byte for byte. Each file's table row: path, then the bytes.
check_file() {  # name path want_bytes_file
  cmp -s "$2" "$3" || complain "$1: $(bytes "$2"), want $(bytes "$3")"
}
want=$work/want
mkdir -p "$want"
printf 'name=x\r\ncity=Łódź 日本\r\n' >"$want/lodz"
printf 'city=Kraków\r\nname=x\r\n' >"$want/decoy"
printf 'region=x\r\nname=José\r\n' >"$want/utf8"
printf '\xef\xbb\xbfname=日本\r\n' >"$want/utf8bom"
utf16 $'region=Łódź\r\nname=日本 Łódź\r\n' >"$want/utf16"
printf 'k=4\r\n' >"$want/alias"
printf 'user_pref("a", 1);\r\nuser_pref("browser.startup.homepage", "https://intranet.example.com/");\r\n' >"$want/alpha"
utf16 $'user_pref("browser.startup.homepage", "https://intranet.example.com/");\r\n' >"$want/beta"
check_file 'the edit in Łódź' "$src/Łódź/settings.ini" "$want/lodz"
check_file 'the look-alike Lodz' "$src/Lodz/settings.ini" "$want/decoy"
check_file 'the UTF-8 file' "$src/utf8.ini" "$want/utf8"
check_file 'the marked UTF-8 file' "$src/utf8bom.ini" "$want/utf8bom"
check_file 'the UTF-16LE file' "$src/utf16.ini" "$want/utf16"
check_file 'the file of the alias cases' "$src/alias.ini" "$want/alias"
check_file "profile alpha's prefs.js" "$src/profiles/alpha/prefs.js" "$want/alpha"
check_file "profile beta's prefs.js (UTF-16LE)" "$src/profiles/beta/prefs.js" "$want/beta"
# SetupaidTrace turned the DLL's trace on for Setup's process.
for event in "\\Łódź\\\\settings.ini\" lineKey=\"city=\"" \
  " UpdateUsersPrefsJsKVResultW: kvstore32.dll loaded from=" " direxistW: return result=1 "; do
  grep -qF -- "$event" "$src/trace.log" 2>/dev/null || complain "the trace has no line with '$event'"
done
[ -e "$src/missing" ] && complain "the missing folder was made"
[ -e "$src/日本.ini" ] && complain "日本.ini was made"
grep -q KV_RegOpen "$src/app/kvstore.log" 2>/dev/null || complain "the stand-in in {app} was not called"
[ -e "$src/日本/kvstore.log" ] && complain "a library ran in 日本"
tr -d '\r ' <"$src/日本/spawned.txt" 2>/dev/null | grep -qx spawned ||
  complain "the program in 日本 did not run"
[ "$(cat "$work/count.txt" 2>/dev/null)" = xx ] ||
  complain "the component registered '$(cat "$work/count.txt" 2>/dev/null)' times, want twice"
# Nothing but the edited files beside them.
for dir in "Łódź" Lodz; do
  extra=$(cd "$src/$dir" && ls -A | grep -vx -e settings.ini -e component.dll -e register_dependency.dll)
  [ -z "$extra" ] || complain "$dir holds $extra"
done

[ "$(probe default "$keys\\Target")" = absent ] || complain "Target's empty default value is still there"
[ "$(probe value "$keys\\Target" Version)" = 1.0 ] || complain "Target's Version value is gone"
[ "$(probe dacl "$keys\\Target")" = "$sddl" ] ||
  complain "Target's DACL: $(probe dacl "$keys\\Target"), want $sddl"
probe delete 'Software\setupaid inno' >/dev/null

if [ "$fail" -ne 0 ]; then
  echo "--- Setup's log:"
  grep -E 'case:|setupaid:|rror|xception' "$log"
  exit 1
fi
rm -rf "$work"
echo "calls through setupaid.iss: all as expected"
