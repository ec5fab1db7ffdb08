#!/bin/bash
# A rewrite on a full disk: the host tool runs SearchReplaceFileLine with a
# file-size limit (SIGXFSZ ignored) that lets the original exist but not its
# rewrite, so writes fail part-way. The call must end the process with status
# 1, leave the original byte for byte, and leave no temporary file;
# SearchReplaceFileLineResult must report the write's failure instead.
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

rm -rf "$work" "$work.expected" "$work.out"
[ $fail -eq 0 ] && echo "full disk: original intact, no temporary file"
exit $fail
