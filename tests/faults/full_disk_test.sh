#!/bin/bash
# A rewrite on a full disk: the host tool runs SearchReplaceFileLine with a
# file-size limit (SIGXFSZ ignored) that lets the original exist but not its
# rewrite, so writes fail part-way. The call must end the process with status
# 1, leave the original byte for byte, and leave no temporary file;
# SearchReplaceFileLineResult must report the write's failure instead. The W
# forms alike, on a file in a folder outside the ANSI code page.
# usage: full_disk_test.sh WINE_RUN PREFIX BIN_DIR WORK_DIR
set -u
wine_run=$1 prefix=$2 bin=$3 work=$4
rm -rf "$work"
mkdir -p "$work"
file="$work/prefs.js"

# LF line ends come back as CR LF, so the rewrite is one byte a line longer.
for i in $(seq 1 30000); do
  printf 'user_pref("fault.key.%d", "a value of some length %d");\n' "$i" "$i"
done >"$file"
cp "$file" "$work.expected"
size=$(stat -c %s "$file")
limit_kb=$(( size / 1024 + 8 ))   # above the original, below the rewrite

winpath="Z:${file//\//\\}"
rewrite() {
  "$wine_run" "$prefix" "$bin/setupaid-call.exe" SearchReplaceFileLine "$winpath" \
    'fault.key.7"' "" "" "" "" '@c:user_pref("fault.new", 1);\n' >"$work.out" 2>&1
}
(
  trap '' XFSZ
  ulimit -f "$limit_kb"
  rewrite
)
status=$?

fail=0
if [ "$status" -ne 1 ]; then
  echo "exit status $status, want 1"; cat "$work.out"; fail=1
fi
if ! cmp -s "$file" "$work.expected"; then
  echo "the original changed"; fail=1
fi
left=$(ls -A "$work" | grep -v '^prefs.js$' || true)
if [ -n "$left" ]; then
  echo "left behind: $left"; fail=1
fi

# The reporting export gives the failure back instead, with the process alive.
# Under Wine the limit cuts a write short, which the call reports as
# ERROR_WRITE_FAULT (29); a full Windows disk fails it with ERROR_DISK_FULL.
(
  trap '' XFSZ
  ulimit -f "$limit_kb"
  "$wine_run" "$prefix" "$bin/setupaid-call.exe" SearchReplaceFileLineResult "$winpath" \
    'fault.key.7"' "" "" "" "" '@c:user_pref("fault.new", 1);\n' >"$work.out" 2>&1
)
status=$?
if [ "$status" -ne 0 ] || ! grep -q '^result: -2147024867 (0x8007001D)' "$work.out"; then
  echo "SearchReplaceFileLineResult: exit status $status, want 0 and ERROR_WRITE_FAULT"
  cat "$work.out"; fail=1
fi
if ! cmp -s "$file" "$work.expected"; then
  echo "the original changed under SearchReplaceFileLineResult"; fail=1
fi
left=$(ls -A "$work" | grep -v '^prefs.js$' || true)
if [ -n "$left" ]; then
  echo "SearchReplaceFileLineResult left behind: $left"; fail=1
fi

# Without the limit the same call succeeds, so the limit is what failed it.
rewrite
if [ $? -ne 0 ] || [ "$(stat -c %s "$file")" -le "$size" ]; then
  echo "the unlimited rewrite did not succeed"; cat "$work.out"; fail=1
fi

# The W forms, with a path and a new line outside the ANSI code page. The
# UTF-8 locale makes Wine read the command line and the Unix file names as
# UTF-8.
wdir="$work.w/Łódź 日本"
rm -rf "$work.w"
mkdir -p "$wdir"
wfile="$wdir/prefs.js"
cp "$work.expected" "$wfile"
wpath="Z:${wfile//\//\\}"
wcall() {  # export, with or without the limit
  LC_ALL=C.UTF-8 "$wine_run" "$prefix" "$bin/setupaid-call.exe" "$1" "$wpath" 'fault.key.7"' \
    "" "" "" "" '@c:user_pref("fault.\u0141\u00f3d\u017a", "\u65e5\u672c");\n' >"$work.out" 2>&1
}
limited() { ( trap '' XFSZ; ulimit -f "$limit_kb"; wcall "$1" ); }
wleft() { ls -A "$wdir" | grep -v '^prefs.js$' || true; }

limited SearchReplaceFileLineW
status=$?
if [ "$status" -ne 1 ]; then
  echo "SearchReplaceFileLineW: exit status $status, want 1"; cat "$work.out"; fail=1
fi
if ! cmp -s "$wfile" "$work.expected"; then
  echo "the original changed under SearchReplaceFileLineW"; fail=1
fi
[ -z "$(wleft)" ] || { echo "SearchReplaceFileLineW left behind: $(wleft)"; fail=1; }

limited SearchReplaceFileLineResultW
status=$?
if [ "$status" -ne 0 ] || ! grep -q '^result: -2147024867 (0x8007001D)' "$work.out"; then
  echo "SearchReplaceFileLineResultW: exit status $status, want 0 and ERROR_WRITE_FAULT"
  cat "$work.out"; fail=1
fi
if ! cmp -s "$wfile" "$work.expected"; then
  echo "the original changed under SearchReplaceFileLineResultW"; fail=1
fi
[ -z "$(wleft)" ] || { echo "SearchReplaceFileLineResultW left behind: $(wleft)"; fail=1; }

# Unlimited, the new line lands in UTF-8.
wcall SearchReplaceFileLineW
if [ $? -ne 0 ] || [ "$(tail -n 1 "$wfile")" != $'user_pref("fault.Łódź", "日本");\r' ]; then
  echo "the unlimited W rewrite did not succeed"; cat "$work.out"; tail -n 1 "$wfile" | od -c | head
  fail=1
fi

rm -rf "$work" "$work.expected" "$work.out" "$work.w"
[ $fail -eq 0 ] && echo "full disk: original intact, no temporary file"
exit $fail
