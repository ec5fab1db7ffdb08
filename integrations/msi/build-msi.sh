#!/bin/bash
# Builds an MSI package that uses setupaid.dll's custom actions with wixl
# (Debian's msitools), then gives the rollback and commit actions the types
# that wixl 0.101 does not write, with msibuild.
#
#   build-msi.sh OUT.msi x86|x64 SOURCE.wxs SetupaidDll=PATH [NAME=PATH...]
#
# SOURCE.wxs includes setupaid.wxi (from beside this script). Each NAME=PATH
# defines the variable $(var.NAME) as that file or folder; SetupaidDll is
# the setupaid.dll of the package's width. wixl reads only paths relative to
# the folder it runs in, so the sources are linked into one first.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$1 arch=$2 source=$3
shift 3
case "$arch" in
x86 | x64) ;;
*) echo "build-msi.sh: the width is x86 or x64, not '$arch'" >&2; exit 2 ;;
esac
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
ln -s "$here/setupaid.wxi" "$stage/setupaid.wxi"
ln -s "$(realpath "$source")" "$stage/package.wxs"
defines=(-D Platform="$arch")
for pair in "$@"; do
  name=${pair%%=*} path=${pair#*=}
  [ -e "$path" ] || { echo "build-msi.sh: $name: no such file: $path" >&2; exit 2; }
  ln -s "$(realpath "$path")" "$stage/$name"
  defines+=(-D "$name=$name")
done
out=$(realpath -m "$out")
(cd "$stage" && wixl -a "$arch" "${defines[@]}" -o "$out" package.wxs)
# Rollback: 1 (DLL in the Binary table) + 256 (rollback) + 1024 (in the
# script) + 2048 (no impersonation); commit: 512 instead of 256.
msibuild "$out" -q "UPDATE CustomAction SET Type=3329 WHERE Action='SetupaidRollback'"
msibuild "$out" -q "UPDATE CustomAction SET Type=3585 WHERE Action='SetupaidCommit'"
