#!/bin/bash
# makensis and the DLL of an installer's width: setupaid.nsh beside a folder
# with only one width of the package stops the build of an installer of the
# other width with an error naming the define to set, and builds its own;
# the define alone serves as well. Built from a copy of the example and the
# include, so that no default of the tree is found.
# usage: missing_dll_test.sh NSIS_DIR DIST_DIR WORK_DIR
set -u
nsis=$1 dist=$2 work=$3
rm -rf "$work"
mkdir -p "$work"
fail=0
complain() { echo "$case: $*"; fail=1; }

cases=(
  # target define        package folder   result
  -DAMD64_INSTALLER      x86              "error SETUPAID_DLL64_SOURCE"
  -DAMD64_INSTALLER      x64              built
  -DX86_UNICODE          x64              "error SETUPAID_DLL_SOURCE"
  -DX86_UNICODE          x86              built
  -DANSI_INSTALLER       x64              "error SETUPAID_DLL_SOURCE"
  -DANSI_INSTALLER       x86              built
  -DAMD64_INSTALLER      none             "built -DSETUPAID_DLL64_SOURCE=$dist/x64/setupaid.dll"
  -DANSI_INSTALLER       none             "built -DSETUPAID_DLL_SOURCE=$dist/x86/setupaid.dll"
)
for ((i = 0; i < ${#cases[@]}; i += 3)); do
  target=${cases[i]} folder=${cases[i + 1]} want=${cases[i + 2]}
  case="$target with $folder"
  dir="$work/$i"
  mkdir -p "$dir"
  cp "$nsis/setupaid.nsh" "$nsis/example.nsi" "$dir/"
  [ "$folder" = none ] || { mkdir "$dir/$folder" && cp "$dist/$folder/setupaid.dll" "$dir/$folder/"; }
  read -r result extra <<<"$want"
  args=()
  [ "$result" = built ] && [ -n "$extra" ] && args=("$extra")
  (cd "$dir" && LC_ALL=C.UTF-8 makensis -V2 -WX "$target" "${args[@]}" example.nsi) \
    >"$dir/makensis.out" 2>&1
  status=$?
  if [ "$result" = built ]; then
    [ "$status" -eq 0 ] && [ -f "$dir/example.exe" ] ||
      { cat "$dir/makensis.out"; complain "makensis: status $status, no installer"; }
  else
    [ "$status" -ne 0 ] && [ ! -e "$dir/example.exe" ] || complain "makensis built an installer"
    grep -q "^!error: setupaid.nsh: .*define $extra with the path of" "$dir/makensis.out" ||
      { cat "$dir/makensis.out"; complain "no !error naming $extra"; }
  fi
done
[ "$fail" -eq 0 ] && echo "each target built with its own DLL and stopped without it"
exit "$fail"
