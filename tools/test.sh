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

# The Inno Setup compiler for the installer tests, from the npm registry,
# pinned (tools/inno-compiler/package-lock.json), into the build.
"$root/tools/inno-compiler.sh" "$root/build/win/inno/compiler" >/dev/null

# The Wine tests of both widths: the 32-bit DLL's in a win32 prefix, the
# 64-bit DLL's (build/win/x64) under wine64 in a win64 prefix, one persistent
# wineserver each. A few at a time keeps timing tests honest; the servers'
# slots (wine-servers.json) give a test that reads the handle table its own
# server alone. The 64-bit build's three longest tests are left out here.
parallel=$(( jobs < 6 ? jobs : 6 ))
ctest --test-dir "$root/build/win" --output-on-failure -j "$parallel" \
  --resource-spec-file "$root/build/win/wine-servers.json" -LE x64_long
