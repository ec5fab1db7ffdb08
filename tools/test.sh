#!/bin/bash
# Builds everything and runs every test: the portable rules natively under
# AddressSanitizer and UndefinedBehaviorSanitizer, then the Windows tests of
# the real DLL under Wine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/build.sh"
jobs=$(nproc)

cmake -S "$root" -B "$root/build/native" -DCMAKE_BUILD_TYPE=Debug -DSETUPAID_SANITIZE=ON >/dev/null
cmake --build "$root/build/native" -j "$jobs"
ctest --test-dir "$root/build/native" --output-on-failure

# Wine tests share one wineserver; a few at a time keeps timing tests honest.
parallel=$(( jobs < 6 ? jobs : 6 ))
ctest --test-dir "$root/build/win" --output-on-failure -j "$parallel"
