#!/bin/bash
# The example installer, built by makensis as an ANSI and as a Unicode
# 32-bit installer and as an amd64 one (KINDS: ansi unicode, or amd64, which
# runs with the x64 DLL and stand-in in a win64 prefix), run silently under
# Wine on a sample installation whose path has
# a space in it, as "C:\Program Files" has. Checks the answers it recorded and
# the files, keys and component registration it left; that a second run
# changes nothing; and that a failed rewrite ends the installer with status 1.
# NSIS 3 restricts the installer's DLL search to System32 at its start, so
# the profile walk must find the stand-in's companion kvfile32.dll beside it.
# The texts and the icon of its program folder page load through the DLL's
# module handle in silent runs too, and the log records them: IDs and size.
# Folders named Café, Łódź (beside the look-alikes Lodz and Lódz) and 日本
# are reached as named by the Unicode installer; the ANSI one gets what its
# code page, 1252, holds of their names.
# usage: example_test.sh WINE_RUN PREFIX BIN_DIR NSIS_DIR KVSTORE_DLL SAMPLE_SCRIPT WORK_DIR
#        [KINDS [PROBE_DIR]]
# BIN_DIR holds register_counts.dll of the installers' width, PROBE_DIR
# key_probe.exe (default: BIN_DIR).
set -u
. "$(dirname "$0")/run_installer.sh"
# Wine takes the ANSI code page from the locale: 1252 for this one.
export LC_ALL=C.UTF-8
wine_run=$1 prefix=$2 bin=$3 nsis=$4 kvstore=$5 sample=$6 work=$7
read -ra kinds <<<"${8:-ansi unicode}"
probe_dir=${9:-$bin}
# The runs after the first: with the last kind, a Unicode one.
last=${kinds[${#kinds[@]} - 1]}
rm -rf "$work"
mkdir -p "$work"
fail=0
complain() { echo "$kind: $*"; fail=1; }
win() { printf 'Z:%s' "${1//\//\\}"; }
probe() { "$wine_run" "$prefix" "$probe_dir/key_probe.exe" "$@" | tr -d '\r'; }
plugin_dirs() { find "$prefix/drive_c" -maxdepth 4 -type d -name 'ns*.tmp' 2>/dev/null; }

keys='Software\setupaid example'
sddl='D:P(A;;KA;;;WD)(A;;KR;;;BU)'
new_line='user_pref("browser.startup.homepage", "https://intranet.example.com/");'

# Runs the installer silently on DIR/suite, with OPTIONS before /D=. cmd
# passes /D= unquoted, as a user types it: NSIS takes the rest of the command
# line as the directory.
install() {  # kind dir [options]
  REGISTER_COUNT_FILE="$(win "$2/count.txt")" \
    run_installer "$wine_run" "$prefix" "$2.out" "$(win "$nsis/example-$1.exe") /S ${3:-}/D=$(win "$2/suite")"
}

# The answers the installer records, but for the clock and the sample.
expected_log() {  # kind
  local c i
  c=$(column "$1")
  cat <<'LOG'
text152=Initializing setup...
page.text117=Program folder:
page.text270=Please wait, configuring %s...
page.icon5=32x32
LOG
  # The packed DLL's file version, against the include's.
  echo "version=$(sed -n 's/^!define SETUPAID_VERSION "\(.*\)"$/\1/p' \
    "$(dirname "$0")/../../integrations/nsis/setupaid.nsh"), as setupaid.nsh"
  cat <<'LOG'
UpdateUsersPrefsJsKV=0
UpdateUsersPrefsJsKVResult=0x00000000
GetMailPath=C:\Users\ann\Mail
ExtractPath=11 C:\Mail\Box
condition=Update.Channel=
direxist.instdir=1
direxist.missing=0
fileexist.kvstore=1
fileexist.cfg=1
fileexist.none=0
WinSpawn=1
WinSpawn.missing=0
RegisterDll32=0
RegisterDll32.missing=1
RegisterDll16.missing=1
RegDeleteNameDefault=0
UpdateRegSecurity=0
UpdateRegSecurity.missing=2
GetTime=
QueryTavrelInstall=
LOG
  for ((i = 0; i < ${#name_answers[@]}; i += 3)); do
    printf '%s=%s\n' "${name_answers[i]}" "${name_answers[i + c]}"
  done
  echo registers=abc
}

# Folders with names in and outside code page 1252, made here in UTF-8,
# which Wine maps to the Unicode names. Each tool.exe is a copy of cmd.exe.
ini_before=$'[region]\r\nregion=fr\r\n'
utf8_kept=$'# R\xc3\xa9glages de l\xe2\x80\x99\xc3\xa9quipe\r\ntheme=dark\r\n'
utf8_before=$'# R\xc3\xa9glages de l\xe2\x80\x99\xc3\xa9quipe\r\nname=old\r\ntheme=dark\r\n'
bom=$'\xef\xbb\xbf'
lay_out_names() {  # dir
  local suite=$1/suite folder
  for folder in Café Łódź Lodz Lódz 日本 Other; do mkdir -p "$suite/$folder"; done
  for folder in Łódź Lodz Lódz; do printf '%s' "$ini_before" >"$suite/$folder/réglages.ini"; done
  printf '%s' "$utf8_before" >"$suite/Café/app.ini"
  printf '%s' "$bom$utf8_before" >"$suite/Café/app-bom.ini"
  printf 'language=en\r\n' >"$suite/Other/en.ini"
  cp "$prefix/drive_c/windows/system32/cmd.exe" "$suite/Café/tool.exe"
  cp "$prefix/drive_c/windows/system32/cmd.exe" "$suite/日本/tool.exe"
}

# The answers for those folders, in the Unicode and in the ANSI build. The
# Unicode one calls the W forms, which reach every folder as named. The
# ANSI one holds the names in code page 1252: Café as it is; Łódź as Lódz,
# so it probes and edits the look-alike folder Lódz instead (Lodz is no
# match); 日本 as ??, which names no folder and, as a pattern, matches
# Other's en.ini.
name_answers=(
  # answer                      unicode      ansi
  names.direxist.cafe           1            1
  names.direxist.lodz           1            1
  names.direxist.nihon          1            0
  names.fileexist.nihon.tool    1            0
  names.fileexist.other.nihon   0            1
  names.edit.lodz               0x00000000   0x00000000
  names.edit.utf8               0x00000000   0x00000000
  names.edit.utf8bom            0x00000000   0x00000000
  names.WinSpawn.cafe           1            1
  names.WinSpawn.nihon          1            0
)
# The files there afterwards ("absent": none). The W forms write the new
# line name=Café Łódź 日本 in UTF-8, in the file with the UTF-8 mark and in
# the one without; the ANSI forms write the code page's bytes of what the
# ANSI build holds, name=Café Lódz ??, which is no UTF-8.
utf8_line=$'name=Caf\xc3\xa9 \xc5\x81\xc3\xb3d\xc5\xba \xe6\x97\xa5\xe6\x9c\xac\r\n'
ansi_line=$'name=Caf\xe9 L\xf3dz ??\r\n'
name_files=(
  # file                    unicode                       ansi
  "Łódź/réglages.ini"       $'[region]\r\nregion=pl\r\n'  "$ini_before"
  "Lodz/réglages.ini"       "$ini_before"                 "$ini_before"
  "Lódz/réglages.ini"       "$ini_before"                 $'[region]\r\nregion=pl\r\n'
  "Café/app.ini"            "$utf8_kept$utf8_line"        "$utf8_kept$ansi_line"
  "Café/app-bom.ini"        "$bom$utf8_kept$utf8_line"    "$bom$utf8_kept$ansi_line"
  "Café/spawned.txt"        $'spawned\r\n'                $'spawned\r\n'
  "日本/spawned.txt"        $'spawned\r\n'                absent
)

# The column of KIND in a table of three: amd64 installers are Unicode.
column() { [ "$1" = ansi ] && echo 2 || echo 1; }

check_name_files() {  # dir kind
  local suite=$1/suite c i file want
  c=$(column "$2")
  for ((i = 0; i < ${#name_files[@]}; i += 3)); do
    file=${name_files[i]} want=${name_files[i + c]}
    if [ "$want" = absent ]; then
      [ -e "$suite/$file" ] && complain "$file exists"
    else
      cmp -s <(printf '%s' "$want") "$suite/$file" ||
        complain "$file: $(od -An -c "$suite/$file" 2>&1 | tr -s ' \n' ' '), want $(printf '%s' "$want" | od -An -c | tr -s ' \n' ' ')"
    fi
  done
  if [ "$2" != ansi ]; then
    for file in Café/app.ini Café/app-bom.ini; do
      iconv -f UTF-8 -t UTF-8 "$suite/$file" >/dev/null 2>&1 || complain "$file is no UTF-8"
    done
  fi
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

for kind in "${kinds[@]}"; do
  dir="$work/$kind install"
  "$sample" "$dir" "$kvstore"
  cp "$bin/register_counts.dll" "$dir/suite/component.dll"
  lay_out_names "$dir"
  probe delete "$keys" >/dev/null
  probe set-dacl "$keys\\Source" "$sddl" >/dev/null || complain "cannot make the Source key"

  before=$(date +%s)
  install "$kind" "$dir"
  status=$?
  after=$(date +%s)
  [ "$status" -eq 0 ] || { complain "installer exit status $status"; cat "$dir.out"; }
  log="$dir/suite/setupaid-example.log"
  diff <(expected_log "$kind") <(tr -d '\r' <"$log" | sed -E 's/^(GetTime|QueryTavrelInstall)=.*/\1=/') ||
    complain "the answers differ (above: want <, got >)"
  time=$(tr -d '\r' <"$log" | sed -n 's/^GetTime=//p')
  { [ "$time" -ge "$before" ] && [ "$time" -le "$after" ]; } 2>/dev/null ||
    complain "GetTime=$time, not within $before..$after"
  grep -qxE 'QueryTavrelInstall=[01]' <(tr -d '\r' <"$log") || complain "QueryTavrelInstall is not 0 or 1"
  check_files "$dir"
  check_name_files "$dir" "$kind"
done

# Run again: every preference, setting and key is already as wanted.
kind=$last
dir="$work/$kind install"
mkdir -p "$dir.first"
cp -a "$dir/profiles" "$dir/suite/settings.cfg" "$dir.first/"
: >"$dir/count.txt"
install "$kind" "$dir" || complain "second run: exit status $?"
for name in ann.default bob.work carl.default; do
  cmp -s "$dir.first/profiles/$name/prefs.js" "$dir/profiles/$name/prefs.js" ||
    complain "second run changed $name/prefs.js"
done
cmp -s "$dir.first/settings.cfg" "$dir/suite/settings.cfg" || complain "second run changed settings.cfg"
check_name_files "$dir" "$kind"
[ "$(cat "$dir/count.txt")" = x ] || complain "second run: component.dll not registered once"

# A mail directory longer than an NSIS variable: the DLL writes it whole into
# the macro's buffer (4094 bytes, or 4095 units for the W form) and the
# variable gets what it can hold.
long="D:/$(head -c 3000 /dev/zero | tr '\0' m)"
for kind in "${kinds[@]}"; do
  dir="$work/long $kind install"
  "$sample" "$dir" "$kvstore"
  sed -i "s|^user_pref(\"mail.directory\".*|user_pref(\"mail.directory\", \"$long\");\r|" \
    "$dir/profiles/ann.default/prefs.js"
  install "$kind" "$dir" || complain "exit status $?"
  got=$(tr -d '\r' <"$dir/suite/setupaid-example.log" | sed -n 's/^GetMailPath=//p')
  want=${long:0:1023}
  [ "$got" = "$want" ] || complain "GetMailPath gave ${#got} characters: ${got:0:40}..., want ${#want}"
  grep -q '^registers=abc' <(tr -d '\r' <"$dir/suite/setupaid-example.log") ||
    complain "the installer did not run to its end"
done

# In a fresh, empty folder the installer runs to its end too: it makes a
# sample installation there (the stand-in of its width, whose kvstore.txt
# lists three profiles in the folder's profiles folder) and the settings file
# it edits, and walks those profiles. Run again there, it uses what it made
# and changes nothing.
fresh_prefs=(
  # profile       prefs.js afterwards ("absent": none)
  ann.default     $'// Preferences of this profile.\r\nuser_pref("mail.directory", "C:\\\\Users\\\\ann\\\\Mail");\r\n'"$new_line"$'\r\n'
  bob.work        $'// Preferences of this profile.\r\nuser_pref("network.proxy.type", 4);\r\n'"$new_line"$'\r\n'
  dora.new        absent
)
check_fresh() {  # dir run
  local dir=$1 run=$2 answer i want file
  for answer in UpdateUsersPrefsJsKV=0 UpdateUsersPrefsJsKVResult=0x00000000 \
    'GetMailPath=C:\Users\ann\Mail' condition=Update.Channel= direxist.instdir=1 \
    fileexist.kvstore=1 UpdateRegSecurity=0 registers=abc; do
    grep -qxF "$answer" <(tr -d '\r' <"$dir/suite/setupaid-example.log" 2>/dev/null) ||
      complain "fresh folder, $run run: no $answer in the log"
  done
  for ((i = 0; i < ${#fresh_prefs[@]}; i += 2)); do
    file="$dir/suite/profiles/${fresh_prefs[i]}/prefs.js" want=${fresh_prefs[i + 1]}
    if [ "$want" = absent ]; then
      [ -e "$file" ] && complain "fresh folder, $run run: ${fresh_prefs[i]} has a prefs.js"
    else
      cmp -s <(printf '%s' "$want") "$file" ||
        complain "fresh folder, $run run: ${fresh_prefs[i]}/prefs.js: $(cat -A "$file" 2>&1)"
    fi
  done
  [ -f "$dir/suite/kvfile32.dll" ] || complain "fresh folder: no kvfile32.dll beside kvstore32.dll"
  [ "$(cat "$dir/suite/settings.cfg" 2>/dev/null)" = update.channel=stable$'\r' ] ||
    complain "fresh folder, $run run: settings.cfg: $(cat -A "$dir/suite/settings.cfg" 2>&1)"
}
# Each runs with /TRACE= too: SetupaidTrace sets the variable in the ANSI
# installers as in the Unicode ones, and the trace names the forms called.
for kind in "${kinds[@]}"; do
  dir="$work/fresh $kind"
  mkdir -p "$dir/suite"
  install "$kind" "$dir" "/TRACE=$(win "$dir/trace.log") "
  status=$?
  [ "$status" -eq 0 ] || { complain "fresh folder: exit status $status"; cat "$dir.out"; }
  check_fresh "$dir" first
  w=W
  [ "$kind" = ansi ] && w=
  for event in " UpdateUsersPrefsJsKV$w: kvstore32.dll loaded from=" " direxist$w: return result=1 "; do
    grep -qF -- "$event" <(tr -d '\r' <"$dir/trace.log" 2>/dev/null) ||
      complain "fresh folder: the trace has no line with '$event'"
  done
  grep -c '^KV_RegGetEntry' "$dir/suite/kvstore.log" 2>/dev/null | grep -qx 6 ||
    complain "fresh folder: the walks read $(grep -c '^KV_RegGetEntry' "$dir/suite/kvstore.log" 2>&1) locations, want 2 walks of 3"
  cp "$dir/suite/kvstore.txt" "$dir/kvstore.first"
  install "$kind" "$dir" || complain "fresh folder, second run: exit status $?"
  check_fresh "$dir" second
  cmp -s "$dir/kvstore.first" "$dir/suite/kvstore.txt" || complain "fresh folder: the second run made kvstore.txt anew"
done

# A file that cannot be read, a folder of that name here (a read-only file
# is no obstacle to root, whom Wine lets write it), ends the installer with
# status 1.
dir="$work/failing install"
"$sample" "$dir" "$kvstore"
rm "$dir/suite/settings.cfg"
mkdir "$dir/suite/settings.cfg"
kind=failure
install "$last" "$dir" "/TRACE=$(win "$dir/trace.log") "
status=$?
[ "$status" -eq 1 ] || complain "exit status $status, want 1"
# Turned on by SetupaidTrace, the trace tells the walk and which rewrite
# ended the installer, and why (error 5: access denied, a folder).
trace=$(tr -d '\r' <"$dir/trace.log" 2>/dev/null)
for event in " UpdateUsersPrefsJsKVW: kvstore32.dll loaded from=" " UpdateUsersPrefsJsKVW: return result=0 " \
  " SearchReplaceFileLineW: call filePath=" " SearchReplaceFileLineW: ends the host process with exit status 1 error=5"; do
  grep -qF -- "$event" <<<"$trace" || complain "the trace has no line with '$event'"
done
grep -q '^UpdateUsersPrefsJsKV=0' <(tr -d '\r' <"$dir/suite/setupaid-example.log") ||
  complain "the installer did not get as far as the rewrite"
grep -q '^direxist' <(tr -d '\r' <"$dir/suite/setupaid-example.log") &&
  complain "the installer went on after the failed rewrite"
# Ended by the DLL, it could not remove its plug-in directory.
plugin_dirs | while read -r left; do rm -rf "$left"; done

probe delete "$keys" >/dev/null
[ "$fail" -eq 0 ] && echo "the example installer did what it says: ${kinds[*]}"
exit "$fail"
