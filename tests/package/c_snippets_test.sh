#!/bin/bash
# The C code of the packaged reference (docs/exports.md) and README, compiled
# as the reference says: each block as a file of its own that begins with the
# #include lines of the page's first block, as C and as C++, and as C for
# x64, with -Wall -Wextra -Werror against the packaged header. A block with
# a main is also linked and run under Wine with the packaged x86 DLL beside
# it, and must exit 0.
# usage: c_snippets_test.sh DIST_DIR CC CXX WORK_DIR WINE_RUN PREFIX
set -u
dist=$1 cc=$2 cxx=$3 work=$4 wine_run=$5 prefix=$6
fail=0
complain() { echo "$*"; fail=1; }
rm -rf "$work"
mkdir -p "$work"
cp "$dist/x86/setupaid.dll" "$work/"

# Compiles SOURCE with a compiler command in the background, a few at a time;
# a failure leaves its messages in SOURCE.COMPILER.failed.
compile() {  # source label compiler...
  local source=$1 label=$2
  shift 2
  while [ "$(jobs -pr | wc -l)" -ge 4 ]; do wait -n; done
  { "$@" -Wall -Wextra -Werror -I "$dist" -c "$source" -o "$source.$label.o" >"$source.$label.out" 2>&1 ||
    mv "$source.$label.out" "$source.$label.failed"; } &
}

blocks=0 programs=()
for page in docs/exports.md README.md; do
  stem=$(basename "$page" .md)
  # Block N of the page into WORK/STEM-N.c; STEM.blocks lists N and its line.
  awk -v out="$work/$stem" '
    /^```c$/ { n++; file = out "-" n ".c"; printf "" > file; print n, NR; next }
    /^```/ { file = ""; next }
    file != "" { print >> file }' "$dist/$page" >"$work/$stem.blocks"
  [ -s "$work/$stem.blocks" ] || { complain "$page has no C block"; continue; }
  grep '^#include' "$work/$stem-1.c" >"$work/$stem.includes"
  [ -s "$work/$stem.includes" ] || complain "the first C block of $page has no #include"
  while read -r n line; do
    blocks=$((blocks + 1))
    source="$work/$stem line $line.c"
    cat "$work/$stem.includes" "$work/$stem-$n.c" >"$source"
    compile "$source" c "$cc"
    compile "$source" c++ "$cxx" -x c++
    compile "$source" c64 x86_64-w64-mingw32-gcc
    grep -q 'int main(' "$source" && programs+=("$source")
  done <"$work/$stem.blocks"
done
wait
for failed in "$work"/*.failed; do
  [ -e "$failed" ] || continue
  cat "$failed"
  complain "$(basename "$failed" .failed) does not compile"
done

for source in "${programs[@]}"; do
  exe=${source%.c}.exe
  "$cc" -Wall -Wextra -Werror -I "$dist" -o "$exe" "$source" ||
    { complain "$(basename "$source") does not link"; continue; }
  (cd "$work" && "$wine_run" "$prefix" "$(basename "$exe")") | tr -d '\r'
  status=${PIPESTATUS[0]}
  [ "$status" -eq 0 ] || complain "$(basename "$exe") exits $status"
done
[ "$fail" -eq 0 ] && echo "all $blocks C blocks compile as C and C++, and for x64, with -Wall -Wextra -Werror"
exit "$fail"
