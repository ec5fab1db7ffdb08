#!/bin/bash
# Long calls from the installer's own thread keep its wizard answering and
# drop the clicks made meanwhile, in a real Inno Setup Setup and a real NSIS
# installer (tools/window-calls.sh): for every case the window answers each
# ping within 250 ms and IsHungAppWindow is never true; the page code ran
# once, never nested, and the wizard stayed on its page although Next
# (Install) was clicked 2 s into the call, when the window was disabled;
# each call gave its result; WM_QUIT posted during an edit ended the
# installer after the call. Skipped (77) without Xvfb.
# usage: window_calls_test.sh WINDOW_CALLS BUILD_DIR DLL WORK_DIR
set -u
script=$1 build=$2 dll=$3 work=$4
command -v Xvfb >/dev/null || { echo "Xvfb is not installed: skipped" && exit 77; }
rm -rf "$work"
mkdir -p "$work"
fail=0
complain() { echo "$*"; fail=1; }

bash "$script" "$build" "$dll" >"$work/out.txt" 2>&1 || complain "window-calls.sh failed: $?"
cat "$work/out.txt"

# case, result, whether a click came 2 s into the call
expect=(small 0 no held -2147024864 yes rewrite 0 yes walk 0 yes spawn 1 yes quit 0 no)
for installer in inno nsis; do
  for ((i = 0; i < ${#expect[@]}; i += 3)); do
    name=${expect[i]} result=${expect[i + 1]} clicked=${expect[i + 2]}
    line=$(grep "^$installer $name gap " "$work/out.txt")
    [ -n "$line" ] || { complain "$installer $name: no figures" && continue; }
    read -r _ _ _ gap _ _ hung _ disabled _ begins _ depth _ got _ _ _ moved <<<"$line"
    awk -v g="$gap" 'BEGIN { exit !(g ~ /^[0-9.]+$/ && g <= 250) }' ||
      complain "$installer $name: the window went $gap ms without an answer, want at most 250"
    [ "$hung" = 0 ] || complain "$installer $name: IsHungAppWindow was true $hung times"
    [ "$begins" = 1 ] || complain "$installer $name: the page code ran $begins times"
    [ "$depth" = 1 ] || complain "$installer $name: the page code ran nested, $depth deep"
    [ "$moved" = no ] || complain "$installer $name: the wizard left its page"
    [ "$got" = "$result" ] || complain "$installer $name: result $got, want $result"
    [ "$clicked" = no ] || [ "$disabled" = yes ] ||
      complain "$installer $name: the window was enabled during the call"
  done
  grep -q "^$installer quit seen yes$" "$work/out.txt" ||
    complain "$installer: WM_QUIT posted during the call did not end it afterwards"
done
[ "$fail" -eq 0 ] && echo "every call kept the wizard answering and dropped its clicks"
exit "$fail"
