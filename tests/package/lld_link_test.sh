#!/bin/bash
# The packaged import libraries of both widths, as a receiver links them:
# msvc_link_test.c compiled by clang for the MSVC ABI and linked by lld-link
# at its defaults (whose /SAFESEH for 32-bit images refuses a library of
# long-format import objects) against x86/setupaid.lib and x64/setupaid.lib,
# and link_import_test.c compiled and linked by MinGW-w64 against
# x64/libsetupaid.dll.a (the x86 one is the build's package_link_mingw).
# Each program runs with its width's packaged DLL beside it: x86 under the
# win32 prefix, x64 under the win64 prefix.
# usage: lld_link_test.sh DIST_DIR WORK_DIR WINE_RUN PREFIX PREFIX64
set -u
dist=$1 work=$2 wine_run=$3 prefix=$4 prefix64=$5
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work"
fail=0
complain() { echo "$case: $*"; fail=1; }

cases=(
  # arch  linker
  x86     lld-link
  x64     lld-link
  x64     mingw
)
for ((i = 0; i < ${#cases[@]}; i += 2)); do
  arch=${cases[i]} linker=${cases[i + 1]}
  case="$arch, $linker"
  dir=$work/$arch-$linker
  mkdir -p "$dir"
  cp "$dist/$arch/setupaid.dll" "$dir/"
  if [ "$arch" = x86 ]; then
    target=i686-pc-windows-msvc machine=i386 run_prefix=$prefix
    cp "$here/msvc/kernel32.def" "$dir/"
  else
    target=x86_64-pc-windows-msvc machine=i386:x86-64 run_prefix=$prefix64
    # No stdcall decoration on x64.
    sed 's/@[0-9]*$//' "$here/msvc/kernel32.def" >"$dir/kernel32.def"
  fi
  if [ "$linker" = lld-link ]; then
    (cd "$dir" && llvm-dlltool -m "$machine" -k -d kernel32.def -l kernel32.lib) ||
      { complain "no kernel32.lib"; continue; }
    clang --target="$target" -O1 -Wall -Wextra -Werror -fno-builtin -isystem "$here/msvc" \
      -I "$dist" -c "$here/msvc_link_test.c" -o "$dir/test.obj" || { complain "does not compile"; continue; }
    # No option but the entry and the subsystem, which a program without the
    # C runtime names itself, and no default libraries, which the SDK would
    # give.
    (cd "$dir" && lld-link /entry:Start /subsystem:console /nodefaultlib /out:test.exe test.obj \
      "$dist/$arch/setupaid.lib" kernel32.lib) || { complain "lld-link refused the link"; continue; }
  else
    x86_64-w64-mingw32-gcc -Wall -Wextra -Werror -I "$dist" -o "$dir/test.exe" \
      "$here/link_import_test.c" "$dist/$arch/libsetupaid.dll.a" -static ||
      { complain "MinGW does not link it"; continue; }
  fi
  echo "== $case"
  (cd "$dir" && "$wine_run" "$run_prefix" test.exe </dev/null | tr -d '\r')
  status=${PIPESTATUS[0]}
  [ "$status" -eq 0 ] || complain "test.exe: exit status $status"
done
[ "$fail" -eq 0 ] && echo "each width's import libraries link and run with its DLL"
exit "$fail"
