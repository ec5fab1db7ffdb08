#!/bin/bash
# What the trace costs SearchReplaceFileLine: a 1 KB prefs.js edited through
# the DLL of BEFORE (a revision without the trace) and through this tree's
# DLL with SETUPAID_LOG unset, set to a file, and set to "debugger", in one
# run: 11 rounds, alternating, 200 calls a round, each on a fresh copy; the
# median call of each round, then the median of the rounds. Each is also
# given against BEFORE's: the median of the rounds' ratios, each to the
# BEFORE round beside it, which a machine busy with other work disturbs less
# than the medians.
# usage: bench/trace.sh [WIN_BUILD_DIR] [BEFORE]
#   (defaults: build/win, and the parent of the commit that added
#   trace/trace.cpp)
set -euo pipefail
. "$(dirname "$0")/wine_bench.sh"
win=$(realpath -m "${1:-$root/build/win}")
before_rev=$(git -C "$root" rev-parse --short \
  "${2:-$(git -C "$root" log --diff-filter=A --format=%H -1 -- trace/trace.cpp)^}")
wine_bench_build "$win" timed_rewrite_host
wine_bench_up "$win"
work=$(mktemp -d "$win/bench-trace.XXXXXX")
bench_cleanup() { rm -rf "$work"; }

bench_prefs_file "$work/big.js"
head -c 1000 "$work/big.js" >"$work/small.js"
rm "$work/big.js"
bench_dll_of "$before_rev" "$work/before.dll"
cp "$win/bin/setupaid.dll" "$work/after.dll"
run() { "$root/tools/wine-run" "$win/wineprefix" "$win/bin/timed_rewrite_host.exe" "$@"; }

declare -A rounds
kinds=(before unset file debugger)
for _ in $(seq 11); do
  for kind in "${kinds[@]}"; do
    dll=after
    target=
    case $kind in
      before) dll=before ;;
      file) target=$(winpath "$work/trace.log") ;;
      debugger) target=debugger ;;
    esac
    rm -f "$work/trace.log"
    out=$(SETUPAID_LOG=$target run "$(winpath "$work/$dll.dll")" "$(winpath "$work/small.js")" 200 \
      "$key" '' '' "$new")
    rounds[$kind]+=" $(field median_ms "$out")"
    if [ "$kind" = file ]; then lines=$(wc -l <"$work/trace.log"); fi
  done
done

echo "before: $before_rev, after: this tree; 1 KB prefs.js, 200 calls a round, 11 rounds"
printf '%-40s %10s %10s\n' "" "median ms" "vs before"
read -ra b <<<"${rounds[before]}"
for kind in "${kinds[@]}"; do
  # shellcheck disable=SC2086
  m=$(median ${rounds[$kind]})
  read -ra k <<<"${rounds[$kind]}"
  ratios=()
  for ((i = 0; i < ${#b[@]}; i++)); do
    ratios+=("$(awk -v a="${k[i]}" -v b="${b[i]}" 'BEGIN { printf "%.4f", (a - b) / b }')")
  done
  label=$kind
  case $kind in
    before) label="before (no trace)" ;;
    unset) label="SETUPAID_LOG unset" ;;
    file) label="SETUPAID_LOG=file ($lines lines a round)" ;;
    debugger) label="SETUPAID_LOG=debugger" ;;
  esac
  printf '%-40s %10s %10s   (rounds:%s)\n' "$label" "$m" \
    "$(awk -v r="$(median "${ratios[@]}")" 'BEGIN { printf "%+.1f%%", 100 * r }')" "${rounds[$kind]}"
done
