# Sourced by the benchmark scripts: the Windows build they run in, and its
# Wine prefix, up for the benchmark and down after it. The prefix's server is
# stopped at the end: do not run a benchmark beside that build's tests.
#   wine_bench_build BUILD_DIR TARGET...   configures if needed, builds TARGETs
#   wine_bench_up BUILD_DIR...             brings their prefixes up until the script ends
#   bench_prefs_file FILE                  writes the 60 MB, 1-million-line prefs file
#                                          whose 1,000 bench.drop.key lines the benches drop
#   bench_utf16_file FILE TWIN             writes FILE's text as UTF-16LE with its mark
#   bench_dll_of REV DLL                   builds the DLL of revision REV (its tree and
#                                          build kept in build/bench-rev/ for the next
#                                          run) and copies it to DLL
#   winpath PATH                           PATH as Wine's Z: drive names it
#   field NAME OUTPUT                      the number after NAME= in a host's output
#   median N...                            the middle one of the numbers (the upper
#                                          middle for an even count)
#   packaged_size ARCH LIMIT               a line with the size of BUILD_DIR's packaged
#                                          ARCH/setupaid.dll ($win) against LIMIT bytes
# and the edit the rewrite benches make: $key, which the prefs file's drop
# lines carry, and the line $new, appended.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
key=bench.drop.key
new='user_pref("bench.drop.key", 1);'

winpath() { echo "Z:${1//\//\\}"; }
field() { sed -n "s/.*$1=\([0-9.]*\).*/\1/p" <<<"$2"; }
median() { printf '%s\n' "$@" | sort -n | sed -n "$(( ($# + 1) / 2 ))p"; }

packaged_size() {
  local packaged size
  packaged=$(ls "$win"/dist/setupaid-*/"$1"/setupaid.dll | head -1)
  size=$(stat -c %s "$packaged")
  printf 'packaged %s DLL: %s bytes (%s of %s)\n' "$1" "$size" \
    "$(awk -v s="$size" -v l="$2" 'BEGIN { printf "%.1f%%", 100 * s / l }')" "$2"
}

wine_bench_build() {
  local build=$1
  shift
  [ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" >/dev/null
  cmake --build "$build" --target "$@" -j "$(nproc)" >/dev/null
}

wine_bench_up() {
  local build
  wine_bench_prefixes=()
  trap 'wine_bench_cleanup' EXIT
  for build in "$@"; do
    "$root/tools/wine-prefix" up "$build/wineprefix"
    wine_bench_prefixes+=("$build/wineprefix")
  done
}

wine_bench_cleanup() {
  local prefix
  for prefix in "${wine_bench_prefixes[@]}"; do "$root/tools/wine-prefix" down "$prefix"; done
  if declare -F bench_cleanup >/dev/null; then bench_cleanup; fi
}

bench_prefs_file() {
  awk 'BEGIN {
    for (i = 0; i < 1000000; i++) {
      if (i % 1000 == 7) printf "user_pref(\"bench.drop.key\", \"value %09d abcdef\");\r\n", i
      else printf "user_pref(\"browser.setting.%07d\", \"value %09d a\");\r\n", i, i * 7
    }
  }' >"$1"
}

bench_utf16_file() {
  { printf '\xff\xfe'; iconv -f ASCII -t UTF-16LE "$1"; } >"$2"
}

bench_dll_of() {
  local rev src build
  rev=$(git -C "$root" rev-parse --short "$1")
  src=$root/build/bench-rev/src-$rev
  build=$root/build/bench-rev/build-$rev
  if [ ! -f "$src/CMakeLists.txt" ]; then
    mkdir -p "$src"
    git -C "$root" archive "$rev" | tar -x -C "$src"
  fi
  [ -f "$build/CMakeCache.txt" ] || cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-i686.cmake" >/dev/null
  cmake --build "$build" --target setupaid -j "$(nproc)" >/dev/null
  cp "$build/bin/setupaid.dll" "$2"
}
