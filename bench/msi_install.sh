#!/bin/bash
# An MSI install under Wine's msiexec that sets a preference in 8 profiles
# through MsiUpdateUsersPrefsJsKV (with the rollback and commit actions),
# and the rollback of the same install after a later action fails, with the
# DLL of BEFORE and with this tree's, each against the same package without
# setupaid.dll's actions, alternating in one run: the median of ROUNDS of
# each, in milliseconds, from msiexec's start to its end.
# usage: bench/msi_install.sh [ROUNDS [BUILD_DIR [BEFORE]]]
#   (defaults: 7, build/win, main)
set -euo pipefail
. "$(dirname "$0")/wine_bench.sh"
rounds=${1:-7}
build=$(realpath -m "${2:-$root/build/win}")
before_rev=$(git -C "$root" rev-parse --short "${3:-main}")
wine_bench_build "$build" setupaid msi_fail kvstore_standin
wine_bench_up "$build"
prefix=$build/wineprefix
work=$build/scratch/msi_bench
rm -rf "$work" "$prefix/drive_c/ProgramData/setupaid"
mkdir -p "$work/suite"
bench_cleanup() { rm -rf "$work"; }
bench_dll_of "$before_rev" "$work/before.dll"

for dll in before after; do
  source_dll=$work/before.dll
  [ "$dll" = after ] && source_dll=$build/bin/setupaid.dll
  "$root/integrations/msi/build-msi.sh" "$work/$dll.msi" x86 "$root/tests/msi/actions.wxs" \
    SetupaidDll="$source_dll" FailDll="$build/bin/msi_fail.dll" 2>/dev/null
done
# The same package without our actions: no walk asked for, and the rollback
# and commit actions taken out of the sequence.
cp "$work/after.msi" "$work/without.msi"
for action in SetupaidRollback SetupaidCommit; do
  msibuild "$work/without.msi" -q "DELETE FROM InstallExecuteSequence WHERE Action='$action'"
done

# 8 profiles, each prefs.js of 300 lines (about 20 KB).
cp "$build/kvstore/kvstore32.dll" "$build/kvstore/kvfile32.dll" "$work/suite/"
for i in 1 2 3 4 5 6 7 8; do
  mkdir -p "$work/profiles/p$i"
  printf 'p%s=%s\r\n' "$i" "$(winpath "$work/profiles/p$i")" >>"$work/suite/kvstore.txt"
  awk 'BEGIN { for (n = 0; n < 300; n++) printf "user_pref(\"bench.setting.%04d\", \"value %d\");\r\n", n, n * 7
               printf "user_pref(\"browser.startup.homepage\", \"about:home\");\r\n" }' \
    >"$work/profiles/p$i/prefs.js"
done
echo '!nolog' >>"$work/suite/kvstore.txt"
T=$'\t'
walk="WALK_DATA=$(winpath "$work/suite")${T}browser.startup.homepage${T}${T}${T}${T}${T}user_pref(\"browser.startup.homepage\", \"https://intranet.example.com/\");"

# Milliseconds of one msiexec run; its status must be WANT.
run_ms() {  # want, then msiexec's arguments
  local want=$1 start end status
  shift
  start=$(date +%s%N)
  set +e
  "$root/tools/wine-run" "$prefix" msiexec "$@" /qn >/dev/null 2>&1
  status=$?
  set -e
  end=$(date +%s%N)
  [ "$status" = "$want" ] || { echo "msiexec $*: status $status, want $want" >&2; exit 1; }
  echo $(((end - start) / 1000000))
}
uninstall() { run_ms 0 /x "$(winpath "$work/$1.msi")" >/dev/null; }

declare -a install_before install_after install_without rollback_before rollback_after rollback_without
for ((r = 0; r < rounds; r++)); do
  install_before+=("$(run_ms 0 /i "$(winpath "$work/before.msi")" WALK=1 "$walk")")
  uninstall before
  install_after+=("$(run_ms 0 /i "$(winpath "$work/after.msi")" WALK=1 "$walk")")
  uninstall after
  install_without+=("$(run_ms 0 /i "$(winpath "$work/without.msi")")")
  uninstall without
  # 1603 comes through Wine as 67.
  cp "$work/profiles/p8/prefs.js" "$work/p8.before"
  rollback_before+=("$(run_ms 67 /i "$(winpath "$work/before.msi")" WALK=1 FAIL=1 "$walk")")
  rollback_after+=("$(run_ms 67 /i "$(winpath "$work/after.msi")" WALK=1 FAIL=1 "$walk")")
  rollback_without+=("$(run_ms 67 /i "$(winpath "$work/without.msi")" FAIL=1)")
done
cmp -s "$work/p8.before" "$work/profiles/p8/prefs.js" || { echo "the rollback left p8 changed" >&2; exit 1; }
# The journal's folders stay; no install's own is left in them.
[ -z "$(ls -A "$prefix/drive_c/ProgramData/setupaid/rollback" 2>/dev/null)" ] ||
  { echo "a journal was left" >&2; exit 1; }
echo "before: $before_rev, after: this tree"
printf 'install, 8 profiles edited:   before %5s ms, after %5s ms  (without our actions: %s ms)\n' \
  "$(median "${install_before[@]}")" "$(median "${install_after[@]}")" "$(median "${install_without[@]}")"
printf 'rollback, 8 profiles restored: before %5s ms, after %5s ms  (without our actions: %s ms)\n' \
  "$(median "${rollback_before[@]}")" "$(median "${rollback_after[@]}")" "$(median "${rollback_without[@]}")"
echo "($rounds rounds each, medians; all: install ${install_before[*]} / ${install_after[*]} / ${install_without[*]}," \
  "rollback ${rollback_before[*]} / ${rollback_after[*]} / ${rollback_without[*]})"
