#!/bin/bash
# The packaged setupaid.h on its own, for every target a receiver builds
# for: MinGW-w64 (i686, x86_64) and the MSVC ABI (clang for i686 and x86_64
# windows-msvc, with MinGW's headers on the include path as a receiver
# without the SDK has them), as C and as C++, with -Wall -Wextra -Werror.
# It is included alone, and for MinGW also before and after windows.h; the
# exports then take the Windows types exactly: HKEY, LONG, and WCHAR strings.
# Every export is assigned to its PFN_ typedef, so a prototype that drifts
# from its typedef fails too.
# usage: header_test.sh DIST_DIR WORK_DIR
set -u
dist=$1 work=$2
rm -rf "$work"
mkdir -p "$work"
fail=0
complain() { echo "$case: $*"; fail=1; }

exports=(SearchReplaceFileLine UpdateUsersPrefsJsKV QueryTavrelInstall direxist fileexist GetTime
  WinSpawn ExtractPath GetMailPath RegisterDll16 RegisterDll32 UpdateRegSecurity RegDeleteNameDefault
  SearchReplaceFileLineResult UpdateUsersPrefsJsKVResult)
wide=(SearchReplaceFileLine UpdateUsersPrefsJsKV direxist fileexist WinSpawn ExtractPath GetMailPath
  RegisterDll16 RegisterDll32 UpdateRegSecurity RegDeleteNameDefault SearchReplaceFileLineResult
  UpdateUsersPrefsJsKVResult)
{
  echo '#if defined(WINDOWS_FIRST)'
  echo '#include <windows.h>'
  echo '#endif'
  echo '#include "setupaid.h"'
  echo '#if defined(WINDOWS_AFTER)'
  echo '#include <windows.h>'
  echo '#endif'
  echo 'void Use(void);'
  echo 'void Use(void) {'
  for name in "${exports[@]}"; do echo "  PFN_$name p_$name = $name; (void)p_$name;"; done
  for name in "${wide[@]}"; do echo "  PFN_${name}W p_${name}W = ${name}W; (void)p_${name}W;"; done
  cat <<'C'
#if defined(WINDOWS_FIRST) || defined(WINDOWS_AFTER)
  /* The Windows types, as windows.h spells them. */
  {
    LONG(__stdcall * security)(HKEY, const char*, const char*) = UpdateRegSecurity;
    LONG(__stdcall * deleteDefault)(HKEY, const WCHAR*) = RegDeleteNameDefaultW;
    int(__stdcall * probe)(const WCHAR*) = direxistW;
    LONG result = RegDeleteNameDefault(HKEY_LOCAL_MACHINE, "Software");
    (void)security, (void)deleteDefault, (void)probe, (void)result;
  }
#endif
  {
    /* A wide literal is what the W forms take, in C and C++. */
    const wchar_t* path = L"C:\\";
    if (path[0] == 0) (void)direxistW(path);
  }
}
C
} >"$work/use.c"
# C has wchar_t from <stddef.h>; the header itself needs none.
sed -i '1i #include <stddef.h>' "$work/use.c"

mingw=/usr/share/mingw-w64/include
cases=(
  # compiler                                       orders
  "i686-w64-mingw32-gcc -std=c99"                  "alone first after"
  "i686-w64-mingw32-g++ -std=c++11 -x c++"         "alone first after"
  "x86_64-w64-mingw32-gcc -std=c99"                "alone first after"
  "x86_64-w64-mingw32-g++ -std=c++11 -x c++"       "alone first after"
  "clang --target=i686-pc-windows-msvc -std=c99 -isystem $mingw"               alone
  "clang --target=i686-pc-windows-msvc -std=c++11 -x c++ -isystem $mingw"      alone
  "clang --target=x86_64-pc-windows-msvc -std=c99 -isystem $mingw"             alone
  "clang --target=x86_64-pc-windows-msvc -std=c++11 -x c++ -isystem $mingw"    alone
)
n=0
for ((i = 0; i < ${#cases[@]}; i += 2)); do
  read -ra compiler <<<"${cases[i]}"
  for order in ${cases[i + 1]}; do
    case="${cases[i]%% -isystem*}, $order"
    define=()
    [ "$order" = first ] && define=(-DWINDOWS_FIRST)
    [ "$order" = after ] && define=(-DWINDOWS_AFTER)
    n=$((n + 1))
    "${compiler[@]}" -fsyntax-only -Wall -Wextra -Werror "${define[@]}" -I "$dist" "$work/use.c" \
      >"$work/$n.out" 2>&1 || { head -20 "$work/$n.out"; complain "does not compile"; }
  done
done
[ "$fail" -eq 0 ] && echo "setupaid.h compiles in all $n cases"
exit "$fail"
