#!/bin/bash
# An MSI install under Wine's msiexec that sets a preference in 8 profiles
# through MsiUpdateUsersPrefsJsKV (with the rollback and commit actions),
# and the rollback of the same install after a later action fails, each
# against the same package without setupaid.dll's actions, in one run:
# the median of ROUNDS of each, in milliseconds, from msiexec's start to its
# end.
# usage: bench/msi_install.sh [ROUNDS [BUILD_DIR]]   (default: 7, build/win)
set -euo pipefail
. "$(dirname "$0")/wine_bench.sh"
rounds=${1:-7}
build=$(realpath -m "${2:-$root/build/win}")
wine_bench_build "$build" setupaid msi_fail kvstore_standin
wine_bench_up "$build"
prefix=$build/wineprefix
work=$build/scratch/msi_bench
rm -rf "$work" "$prefix/drive_c/ProgramData/setupaid"
mkdir -p "$work/suite"
bench_cleanup() { rm -rf "$work"; }

"$root/integrations/msi/build-msi.sh" "$work/with.msi" x86 "$root/tests/msi/actions.wxs" \
  SetupaidDll="$build/bin/setupaid.dll" FailDll="$build/bin/msi_fail.dll" 2>/dev/null
# The same package without our actions: no walk asked for, and the rollback
# and commit actions taken out of the sequence.
cp "$work/with.msi" "$work/without.msi"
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

declare -a install_with install_without rollback_with rollback_without
for ((r = 0; r < rounds; r++)); do
  install_with+=("$(run_ms 0 /i "$(winpath "$work/with.msi")" WALK=1 "$walk")")
  uninstall with
  install_without+=("$(run_ms 0 /i "$(winpath "$work/without.msi")")")
  uninstall without
  # 1603 comes through Wine as 67.
  cp "$work/profiles/p8/prefs.js" "$work/p8.before"
  rollback_with+=("$(run_ms 67 /i "$(winpath "$work/with.msi")" WALK=1 FAIL=1 "$walk")")
  rollback_without+=("$(run_ms 67 /i "$(winpath "$work/without.msi")" FAIL=1)")
done
cmp -s "$work/p8.before" "$work/profiles/p8/prefs.js" || { echo "the rollback left p8 changed" >&2; exit 1; }
[ ! -e "$prefix/drive_c/ProgramData/setupaid" ] || { echo "a journal was left" >&2; exit 1; }
printf 'install, 8 profiles edited:   %5s ms  (without our actions: %s ms)\n' \
  "$(median "${install_with[@]}")" "$(median "${install_without[@]}")"
printf 'rollback, 8 profiles restored: %5s ms  (without our actions: %s ms)\n' \
  "$(median "${rollback_with[@]}")" "$(median "${rollback_without[@]}")"
echo "($rounds rounds each, medians; all: install ${install_with[*]} / ${install_without[*]}," \
  "rollback ${rollback_with[*]} / ${rollback_without[*]})"
