#!/bin/bash
# Builds everything and runs every test: the portable rules natively under
# AddressSanitizer and UndefinedBehaviorSanitizer, a short run of each fuzzer,
# then the Windows tests of the real DLL under Wine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/build.sh"
# Two clean builds elsewhere must give this very DLL, debug file and zip, byte
# for byte.
"$root/tools/reproducible.sh"
jobs=$(nproc)

cmake -S "$root" -B "$root/build/native" -DCMAKE_BUILD_TYPE=Debug -DSETUPAID_SANITIZE=ON >/dev/null
cmake --build "$root/build/native" -j "$jobs"
ctest --test-dir "$root/build/native" --output-on-failure

# A short, fixed run of each fuzzer (see README, Reliability, for a long one).
CC=clang CXX=clang++ cmake -S "$root" -B "$root/build/fuzz" -DCMAKE_BUILD_TYPE=Debug \
  -DSETUPAID_FUZZ=ON >/dev/null
cmake --build "$root/build/fuzz" -j "$jobs"
ctest --test-dir "$root/build/fuzz" --output-on-failure

# Wine tests share one wineserver; a few at a time keeps timing tests honest.
parallel=$(( jobs < 6 ? jobs : 6 ))
ctest --test-dir "$root/build/win" --output-on-failure -j "$parallel"
