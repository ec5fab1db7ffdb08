#!/bin/bash
# Installs the Inno Setup 6.4.1 compiler from the npm registry into DIR,
# pinned by tools/inno-compiler/package-lock.json (version and integrity
# hash), when it is not there yet, and prints the path of its ISCC.exe.
# Needs node and npm (tools/install-deps.sh). Runs of the tests at the same
# time install it once.
# usage: tools/inno-compiler.sh DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$(realpath -m "$1")
iscc=$dir/node_modules/innosetup/bin/ISCC.exe
mkdir -p "$dir"
exec 9>"$dir.lock"
flock 9
if [ ! -f "$iscc" ] || ! cmp -s "$root/tools/inno-compiler/package-lock.json" "$dir/package-lock.json"; then
  cp "$root/tools/inno-compiler/package.json" "$root/tools/inno-compiler/package-lock.json" "$dir/"
  # npm ci takes exactly what the lock file names and checks its hash; the
  # package's own scripts are not run.
  (cd "$dir" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error >&2)
fi
[ -f "$iscc" ] || { echo "inno-compiler: no ISCC.exe after the install" >&2 && exit 1; }
echo "$iscc"
