#!/bin/bash
# The first thing to run. Builds everything, lays out a sample installation
# (the stand-in kvstore32.dll with its companion kvfile32.dll and its profile
# list, and a few user profiles),
# sets one preference in every profile through UpdateUsersPrefsJsKV under
# Wine, and shows each prefs.js before and after.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/win"
echo "Building (tools/build.sh)..."
"$root/tools/build.sh" >/dev/null

demo="$build/demo"
"$root/tools/sample-installation.sh" "$demo" "$build/kvstore/kvstore32.dll"
# Wine sees the root of this machine as drive Z:.
win() { printf 'Z:%s' "${1//\//\\}"; }

key='"browser.startup.homepage"'
line='user_pref("browser.startup.homepage", "https://intranet.example.com/");'
echo
echo "Setting $line"
echo "in every profile that $(win "$demo/suite")\\kvstore.txt lists:"
echo
result=$("$root/tools/setupaid-call" UpdateUsersPrefsJsKV "$(win "$demo/suite")" \
  "$key" '' '' '' '' "@c:${line//\"/\\\"}\\n")

for dir in "$demo"/profiles/*/; do
  name=$(basename "$dir")
  if [ ! -f "$demo/before/$name.js" ]; then
    echo "== $name: no prefs.js, skipped"
    continue
  fi
  echo "== $name/prefs.js"
  diff -u --label before --label after <(tr -d '\r' <"$demo/before/$name.js") \
    <(tr -d '\r' <"$dir/prefs.js") | tail -n +3 || true
done
if cmp -s "$demo/before/carl.user.js" "$demo/profiles/carl.default/user.js"; then
  echo "== carl.default/user.js (read-only, carries the key too): untouched"
else
  echo "== carl.default/user.js CHANGED"
fi
echo
echo "UpdateUsersPrefsJsKV $result (0: every profile walked)"
echo "The stand-in kvstore32.dll (through its companion kvfile32.dll beside it) logged"
echo "its calls in build/win/demo/suite/kvstore.log."
echo "Every export: tools/setupaid-call --list"
echo "The same from an installer: integrations/nsis/example.nsi, built by makensis into"
echo "build/win/nsis/ and run silently under Wine by the tests (wine.nsis_example)."
