#!/bin/bash
# The packaged setupaid.lib with an MSVC-style linker: msvc_link_test.c is
# compiled by clang for the MSVC ABI and linked by lld-link at its defaults,
# whose /SAFESEH for 32-bit images refuses a library of long-format import
# objects, then run under Wine with the packaged DLL beside it.
# usage: lld_link_test.sh DIST_DIR WORK_DIR WINE_RUN PREFIX
set -u
dist=$1 work=$2 wine_run=$3 prefix=$4
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work"
cp "$dist/setupaid.dll" "$work/"
cd "$work" || exit 1
llvm-dlltool -m i386 -k -d "$here/msvc/kernel32.def" -l kernel32.lib || exit 1
clang --target=i686-pc-windows-msvc -O1 -Wall -Wextra -Werror -fno-builtin -isystem "$here/msvc" \
  -I "$dist" -c "$here/msvc_link_test.c" -o msvc_link_test.obj || exit 1
# No option but the entry and the subsystem, which a program without the
# C runtime names itself, and no default libraries, which the SDK would give.
lld-link /entry:Start /subsystem:console /nodefaultlib /out:msvc_link_test.exe \
  msvc_link_test.obj "$dist/setupaid.lib" kernel32.lib || { echo "lld-link refused the link"; exit 1; }
"$wine_run" "$prefix" msvc_link_test.exe | tr -d '\r'
status=${PIPESTATUS[0]}
[ "$status" -eq 0 ] || echo "msvc_link_test.exe: exit status $status"
exit "$status"
