#!/bin/bash
# Builds the package alone in two fresh trees whose paths differ in name and
# depth, with the flags of tools/build.sh, and checks that the two give the
# same DLLs (32-bit and 64-bit), debug files and zip byte for byte, and the
# same as build/win's when there is one (unsigned). Prints the differing offsets and exits 1 when they
# are not. Removes its trees.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/install-deps.sh"
jobs=$(nproc)
first=build/repro-a
second=build/repro/second-b
cleanup() { rm -rf "${root:?}/$first" "${root:?}/$first.log" "${root:?}/build/repro"; }
trap cleanup EXIT
cleanup

# Both trees at once, each with half the jobs; a failed build prints its log.
build_tree() {  # dir
  mkdir -p "$(dirname "$root/$1")"
  cmake -S "$root" -B "$root/$1" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" >"$root/$1.log" 2>&1 &&
    cmake --build "$root/$1" --target dist -j "$(( jobs > 1 ? jobs / 2 : 1 ))" >>"$root/$1.log" 2>&1
}
build_tree "$first" & first_build=$!
build_tree "$second" & second_build=$!
for dir in "$first" "$second"; do
  pid=$first_build
  [ "$dir" = "$second" ] && pid=$second_build
  if ! wait "$pid"; then
    cat "$root/$dir.log" >&2
    exit 1
  fi
done

version=$(sed -n 's/^project(setupaid VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
# The files compared, relative to a build tree.
files=(bin/setupaid.dll bin/setupaid.dll.debug x64/bin/setupaid.dll x64/bin/setupaid.dll.debug
  "dist/setupaid-$version.zip")

# Prints the first differing offsets (from 0, in hex) and ends with status 1.
differ() {  # a b file
  echo "reproducible: $3 differs between $1 and $2:" >&2
  cmp -l "$root/$1/$3" "$root/$2/$3" 2>&1 |
    awk '/^ *[0-9]/ { n++; if (n <= 32) printf "  offset 0x%x: %s %s\n", $1 - 1, $2, $3; next }
         { print "  " $0 }
         END { if (n > 32) printf "  ... %d bytes in all\n", n }' >&2
  exit 1
}

# build/win's files too, when it has them; its zip holds a signed DLL when it
# is configured to sign.
signing=0
[ -f "$root/build/win/CMakeCache.txt" ] &&
  grep -q '^SETUPAID_SIGN_CERT:FILEPATH=.' "$root/build/win/CMakeCache.txt" && signing=1
for file in "${files[@]}"; do
  cmp -s "$root/$first/$file" "$root/$second/$file" || differ "$first" "$second" "$file"
  matched="$first, $second"
  if [ -f "$root/build/win/$file" ] && { [ "$signing" = 0 ] || [[ $file != *.zip ]]; }; then
    cmp -s "$root/$first/$file" "$root/build/win/$file" || differ "$first" build/win "$file"
    matched="$matched, build/win"
  fi
  sum=$(sha256sum "$root/$first/$file" | cut -d' ' -f1)
  echo "reproducible: $file is the same in $matched (sha256 $sum)"
done
