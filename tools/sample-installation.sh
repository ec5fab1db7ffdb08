#!/bin/bash
# Lays out a sample installation of the suite in DIR: DIR/suite holds the
# stand-in kvstore32.dll with the libraries beside it (its companion
# kvfile32.dll), its profile list kvstore.txt and a settings file;
# DIR/profiles holds four user profiles (one without prefs.js, one with a
# read-only user.js), and DIR/before a copy of each file as it was.
# usage: sample-installation.sh DIR KVSTORE_DLL
set -euo pipefail
dir=$1
kvstore=$2
chmod -R u+w "$dir" 2>/dev/null || true
rm -rf "$dir"
mkdir -p "$dir/suite" "$dir/before"
# Wine sees the root of this machine as drive Z:.
win() { printf 'Z:%s' "${1//\//\\}"; }

cp "$kvstore" "$dir/suite/kvstore32.dll"
# The stand-in loads only with its companion beside it.
for library in "$(dirname "$kvstore")"/*.dll; do
  [ "$library" -ef "$kvstore" ] || cp "$library" "$dir/suite/"
done
printf 'language=en\r\n' >"$dir/suite/settings.cfg"
cp "$dir/suite/settings.cfg" "$dir/before/settings.cfg"
profile() {  # name, then the lines of its prefs.js (none: no prefs.js)
  local name=$1
  shift
  mkdir -p "$dir/profiles/$name"
  printf '%s=%s\r\n' "$name" "$(win "$dir/profiles/$name")" >>"$dir/suite/kvstore.txt"
  if [ $# -gt 0 ]; then
    printf '%s\r\n' "$@" >"$dir/profiles/$name/prefs.js"
    cp "$dir/profiles/$name/prefs.js" "$dir/before/$name.js"
  fi
}
profile ann.default \
  '// Preferences of this profile. Written by the application.' \
  'user_pref("browser.startup.homepage", "about:home");' \
  'user_pref("browser.download.dir", "C:\\Users\\ann\\Downloads");' \
  'user_pref("mail.directory", "C:\\Users\\ann\\Mail");' \
  'user_pref("mail.check_time", 10);'
profile bob.work \
  '// Preferences of this profile. Written by the application.' \
  'user_pref("mail.server.default.check_new_mail", true);' \
  'user_pref("network.proxy.type", 4);'
profile carl.default \
  '// Preferences of this profile. Written by the application.' \
  'user_pref("browser.startup.homepage", "https://example.net/start");' \
  'user_pref("browser.startup.page", 1);' \
  'user_pref("browser.startup.homepage_override.mstone", "ignore");'
printf 'user_pref("browser.startup.homepage", "https://carl.example/");\r\n' \
  >"$dir/profiles/carl.default/user.js"
chmod a-w "$dir/profiles/carl.default/user.js"
cp "$dir/profiles/carl.default/user.js" "$dir/before/carl.user.js"
profile dora.new  # never started: no prefs.js yet
