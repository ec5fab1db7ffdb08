#!/bin/bash
# Builds the DLL alone in two fresh trees whose paths differ in name and depth,
# with the flags of tools/build.sh, and checks that the two DLLs are the same
# byte for byte, and the same as build/win's when there is one. Prints the
# differing offsets and exits 1 when they are not. Removes its trees.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/install-deps.sh"
jobs=$(nproc)
first=build/repro-a
second=build/repro/second-b
cleanup() { rm -rf "${root:?}/$first" "${root:?}/build/repro"; }
trap cleanup EXIT
cleanup

for dir in "$first" "$second"; do
  cmake -S "$root" -B "$root/$dir" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" >/dev/null
  if ! log=$(cmake --build "$root/$dir" --target setupaid -j "$jobs" 2>&1); then
    printf '%s\n' "$log" >&2
    exit 1
  fi
done

# Prints the first differing offsets (from 0, in hex) and ends with status 1.
differ() {  # a b
  echo "reproducible: $1 and $2 differ:" >&2
  cmp -l "$root/$1/bin/setupaid.dll" "$root/$2/bin/setupaid.dll" 2>&1 |
    awk '/^ *[0-9]/ { n++; if (n <= 32) printf "  offset 0x%x: %s %s\n", $1 - 1, $2, $3; next }
         { print "  " $0 }
         END { if (n > 32) printf "  ... %d bytes in all\n", n }' >&2
  exit 1
}

cmp -s "$root/$first/bin/setupaid.dll" "$root/$second/bin/setupaid.dll" || differ "$first" "$second"
matched="$first, $second"
if [ -f "$root/build/win/bin/setupaid.dll" ]; then
  cmp -s "$root/$first/bin/setupaid.dll" "$root/build/win/bin/setupaid.dll" || differ "$first" build/win
  matched="$matched, build/win"
fi
sum=$(sha256sum "$root/$first/bin/setupaid.dll" | cut -d' ' -f1)
echo "reproducible: setupaid.dll is the same in $matched (sha256 $sum)"
