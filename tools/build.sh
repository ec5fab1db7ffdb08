#!/bin/bash
# Configures and builds the cross build (build/win): the DLL, its host tool,
# the demo's pieces, the package and the Windows tests, for 32-bit Windows and,
# in build/win/x64, for 64-bit Windows.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/install-deps.sh"
jobs=$(nproc)
cmake -S "$root" -B "$root/build/win" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" >/dev/null
cmake --build "$root/build/win" -j "$jobs"
