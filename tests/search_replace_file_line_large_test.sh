#!/bin/bash
# SearchReplaceFileLine on files beyond what a 32-bit host can hold: a file
# past 4 GB (sparse, real lines at its start and end), edited in the plain
# and the file-condition mode, and a line of 300 MB, dropped and kept. Each rewrite must give the bytes that the portable core
# gives natively for the same edit, and the host's peak resident memory, read
# from outside, must stay within 16 MB of the same call on a one-line file.
# A file larger than the room left for its rewrite ends the host with status
# 1, the file intact and nothing left beside it.
# usage: search_replace_file_line_large_test.sh WINE_RUN PREFIX BIN_DIR WORK_DIR SOURCE_DIR
set -u
wine_run=$1 prefix=$2 bin=$3 work=$4 src=$5
bound_kb=$((16 * 1024))
big_size=$((4600 * 1000 * 1000))
line_size=$((300 * 1024 * 1024))
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
fail=0

# The native core, built here with the host compiler, writes the expected bytes.
native="$work/native_edit"
g++ -std=c++17 -O2 -I"$src" "$src/textfile/line_edit.cpp" "$src/tests/support/native_edit.cpp" \
  -o "$native" || exit 1

winpath() { local p=$1; echo "Z:${p//\//\\}"; }
# The edit: lineKey to fileConditionMode. By default the plain mode drops the
# lines that carry "drop.key"; each appends "new.line".
edit=(drop.key "" "" "" "")
# rewrite FILE: sets status and peak_kb.
rewrite() {
  /usr/bin/time -f %M -o "$work/rss" "$wine_run" "$prefix" "$bin/setupaid-call.exe" \
    SearchReplaceFileLine "$(winpath "$1")" "${edit[@]}" '@c:new.line\n' >"$work/out" 2>&1
  status=$?
  peak_kb=$(tail -n 1 "$work/rss")
}
expected() { "$native" "$1" "${edit[@]}" 'new.line\n'; }
check() {  # NAME FILE EXPECTED_FILE_OR_PIPE
  if [ "$status" -ne 0 ]; then
    echo "$1: exit status $status"; cat "$work/out"; fail=1; return
  fi
  if ! cmp -s "$2" "$3"; then
    echo "$1: the rewrite differs from the native core's: $(cmp "$2" "$3" 2>&1 | head -n 1)"
    fail=1
  fi
  local grown=$((peak_kb - base_kb))
  echo "$1: $(stat -c %s "$2") bytes, peak $peak_kb KB, $grown KB above a one-line file"
  if [ "$grown" -gt "$bound_kb" ]; then
    echo "$1: memory over the bound of $bound_kb KB"; fail=1
  fi
  left=$(ls -A "$(dirname "$2")" | grep -v "^$(basename "$2")\$" || true)
  [ -z "$left" ] || { echo "$1: left beside it: $left"; fail=1; }
}
# edited NAME FILE: rewrites FILE and checks it against the native core's
# edit of a sparse copy of what it held.
edited() {
  cp --sparse=always "$2" "$work/original"
  rewrite "$2"
  check "$1" "$2" <(expected "$work/original")
  rm -f "$work/original"
}
# ends NAME FILE head|tail TEXT: whether FILE starts or ends with TEXT (printf).
ends() {
  printf "$4" >"$work/want"
  cmp -s <("$3" -c "$(stat -c %s "$work/want")" "$2") "$work/want" ||
    { echo "$1: the $3 is wrong: $("$3" -c 64 "$2" | od -c | head -n 4)"; fail=1; }
  rm -f "$work/want"
}
free_bytes() { echo $(( $(df -Pk "$work" | awk 'NR == 2 { print $4 }') * 1024 )); }
mkdir -p "$work/one" "$work/line" "$work/big"

# The same call on a one-line file, for the memory it takes anyway.
printf 'user_pref("a", 1);\n' >"$work/one/prefs.js"
rewrite "$work/one/prefs.js"
base_kb=$peak_kb
[ "$status" -eq 0 ] || { echo "one-line file: exit status $status"; cat "$work/out"; exit 1; }
echo "one-line file: peak $base_kb KB"

if [ "$(free_bytes)" -lt $((2 * line_size + 1024 * 1024 * 1024)) ]; then
  echo "SKIPPED the 300 MB lines: less than $((2 * line_size / 1048576 + 1024)) MB free here"
else
  f="$work/line/prefs.js"
  # Dropped: the key is at its start, so nothing of it is written.
  printf 'head=1\ndrop.key ' >"$f"
  truncate -s "+$line_size" "$f"
  printf '\ntail=1\n' >>"$f"
  rewrite "$f"
  printf 'head=1\r\ntail=1\r\nnew.line\r\n' >"$work/want"
  check "300 MB line dropped" "$f" "$work/want"
  # Kept: its bytes left the block long before its end, and are read again.
  printf 'head=1\nkept ' >"$f"
  truncate -s "+$line_size" "$f"
  printf ' end\ndrop.key=1\ntail=1\n' >>"$f"
  edited "300 MB line kept" "$f"
  rm -f "$f" "$work/want"
fi

f="$work/big/prefs.js"
if [ "$(free_bytes)" -lt $((big_size + 2 * 1024 * 1024 * 1024)) ]; then
  echo "SKIPPED the file past 4 GB: less than $((big_size / 1048576 + 2048)) MB free here"
else
  printf 'user_pref("a", 1);\nuser_pref("drop.key", 1);\r\nuser_pref("b", 2);\r\n' >"$f"
  truncate -s $((big_size - 64)) "$f"
  printf '\nuser_pref("c", 3);\nuser_pref("Drop.Key", 2);\nuser_pref("d", 4);' >>"$f"
  size=$(stat -c %s "$f")
  # Room for less than the rewrite, as on a disk with too little free space:
  # the writes fail part-way.
  (
    trap '' XFSZ
    ulimit -f $((64 * 1024))
    rewrite "$f"
    exit "$status"
  )
  status=$?
  [ "$status" -eq 1 ] || { echo "no room for the rewrite: exit status $status, want 1"; fail=1; }
  [ "$(stat -c %s "$f")" -eq "$size" ] || { echo "no room: the size changed"; fail=1; }
  left=$(ls -A "$work/big" | grep -v '^prefs.js$' || true)
  [ -z "$left" ] || { echo "no room: left beside it: $left"; fail=1; }

  edited "file of $size bytes" "$f"
  # The key lines at both ends are gone, the new line is last.
  ends "plain" "$f" head 'user_pref("a", 1);\r\nuser_pref("b", 2);\r\n'
  ends "plain" "$f" tail '\r\nuser_pref("c", 3);\r\nuser_pref("d", 4);new.line\r\n'
  # Two lines of 27 and 26 bytes dropped, a CR added before three bare LFs,
  # and the new line with its CR LF appended.
  want_size=$((size - 27 - 26 + 3 + 10))
  [ "$(stat -c %s "$f")" -eq "$want_size" ] ||
    { echo "size $(stat -c %s "$f"), want $want_size"; fail=1; }
  # The file-condition mode reads up to the first mention, past 4 GB here,
  # then writes from the start and drops the mentions.
  edit=(drop.key "" "" 'USER_PREF("c"' exist)
  edited "file condition past 4 GB" "$f"
  ends "file condition" "$f" tail '\r\nuser_pref("d", 4);new.line\r\nnew.line\r\n'
  rm -f "$f"
fi

[ $fail -eq 0 ] && echo "large files: rewritten right, memory within $bound_kb KB"
exit $fail
