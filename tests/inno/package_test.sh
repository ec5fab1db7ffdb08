#!/bin/bash
# The package's inno folder as a receiver uses it: the examples compiled
# where they lie in the unpacked package, with no define, take the
# package's x86 DLL and stand-in; the example ends with status 0 and edits
# its profiles, the failure example ends with status 3.
# usage: package_test.sh COMPILER_DIR PREFIX DIST_DIR WORK_DIR
# COMPILER_DIR: where tools/inno-compiler.sh installs ISCC.exe (once).
set -u
for a in "$@"; do set -- "$@" "$(realpath -m "$a")" && shift; done
compiler=$1 prefix=$2 dist=$3 work=$4
here=$(cd "$(dirname "$0")" && pwd)
. "$here/run_setup.sh"
rm -rf "$work"
inno_up || exit 1
fail=0
complain() { echo "$*"; fail=1; }
pkg=$work/$(basename "$dist")
cp -r "$dist" "$pkg"
for script in example failure-example; do
  inno_compile "$pkg/inno/$script.iss" "$pkg/inno" >"$work/$script.iscc" 2>&1 ||
    { cat "$work/$script.iscc" && exit 1; }
done
inno_run "$pkg/inno/example-setup.exe" "$work/example.log" "/DIR=$(win "$work/suite")" \
  "/PROFILES=$(win "$work/profiles")"
status=$?
[ "$status" -eq 0 ] || complain "example-setup.exe ended with status $status"
grep -q 'setupaid: UpdateUsersPrefsJsKVResultW(.*) = 0$' "$work/example.log" ||
  complain "the example's walk is not logged as done"
tail -n 1 "$work/profiles/ann.default/prefs.js" 2>/dev/null |
  grep -q 'https://intranet.example.com/' || complain "ann's profile was not edited"
cmp -s "$work/suite/setupaid.dll" "$pkg/x86/setupaid.dll" || complain "{app} holds no x86 setupaid.dll"
inno_run "$pkg/inno/failure-example-setup.exe" "$work/failure.log" "/DIR=$(win "$work/failed")"
status=$?
[ "$status" -eq 3 ] || complain "failure-example-setup.exe ended with status $status, want 3"
grep -q 'these calls failed: ' "$work/failure.log" || complain "the failure example names no call"
if [ "$fail" -ne 0 ]; then
  grep -hE 'example|setupaid:|rror|xception' "$work"/*.log
  exit 1
fi
rm -rf "$work"
echo "the packaged Inno Setup examples: as expected"
