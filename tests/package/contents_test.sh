#!/bin/bash
# The package as a receiver gets it, unpacked from the zip alone: sha256sum -c
# passes and SHA256SUMS names every other file; every entry has the fixed
# time and mode and no extra field (no owner ids, no further times); the DLL
# is at most 64 KB and imports system DLLs only, and names its debug file in a
# GNU debug link whose CRC matches, which gives an export's function and
# source line; in an unsigned build the DLL is the build tree's, the one the
# Wine suite tests; the host tool answers beside it under Wine, and the
# example installer builds from the folder alone.
# usage: contents_test.sh DIST_DIR BIN_DIR SIGNED WORK_DIR WINE_RUN PREFIX
set -u
dist=$1 bin=$2 signed=$3 work=$4 wine_run=$5 prefix=$6
name=$(basename "$dist")
fail=0
complain() { echo "$*"; fail=1; }
rm -rf "$work"
mkdir -p "$work"
unzip -q "$dist.zip" -d "$work" || { echo "cannot unpack $dist.zip"; exit 1; }
pkg=$work/$name

(cd "$pkg" && sha256sum --strict -c SHA256SUMS) >"$work/sums.out" 2>&1 ||
  { cat "$work/sums.out"; complain "sha256sum -c SHA256SUMS fails"; }
diff <(cd "$pkg" && find . -type f ! -name SHA256SUMS | sed 's|^\./||' | sort) \
  <(sed 's/^[0-9a-f]\{64\}  //' "$pkg/SHA256SUMS" | sort) ||
  complain "SHA256SUMS does not name exactly the other files (above: < unpacked, > listed)"
while read -r file; do
  cmp -s "$dist/$file" "$pkg/$file" || complain "$file in the zip differs from the folder's"
done < <(cd "$dist" && find . -type f)

zipinfo -v "$dist.zip" >"$work/zipinfo.txt"
entries=$(grep -c '^Central directory entry #' "$work/zipinfo.txt")
count() { grep -cE "$1" "$work/zipinfo.txt"; }
[ "$(count 'file last modified on \(DOS date/time\): +2026 Jan 1 00:00:00$')" -eq "$entries" ] ||
  complain "not every entry is dated 2026-01-01 00:00:00"
[ "$(count 'Unix file attributes \(100644 octal\)')" -eq "$entries" ] ||
  complain "not every entry has mode 644"
[ "$(count 'length of extra field: +0 bytes')" -eq "$entries" ] ||
  complain "central directory entries with extra fields"
# The local headers too: the extra field's length is at offset 28 of each.
for offset in $(sed -n 's/^ *offset of local header from start of archive: *\([0-9]*\)$/\1/p' \
  "$work/zipinfo.txt"); do
  [ "$(od -An -tu2 -j $((offset + 28)) -N2 "$dist.zip" | tr -d ' ')" = 0 ] ||
    complain "the local header at $offset has an extra field"
done

dll=$pkg/setupaid.dll
size=$(stat -c %s "$dll")
echo "setupaid.dll: $size bytes"
[ "$size" -le 65536 ] || complain "setupaid.dll is $size bytes, over 64 KB"
for image in setupaid.dll setupaid-call.exe; do
  imports=$(i686-w64-mingw32-objdump -p "$pkg/$image" | awk '/DLL Name:/ { print tolower($3) }')
  [ -n "$imports" ] || complain "$image: no imports read"
  for import in $imports; do
    case $import in
      kernel32.dll | user32.dll | advapi32.dll | msvcrt.dll) ;;
      *) complain "$image imports $import" ;;
    esac
  done
done

# The debug link: the debug file's name, padding to 4 bytes, and its CRC-32,
# the same CRC as gzip's trailer holds.
read -r link_size link_offset < <(i686-w64-mingw32-objdump -h "$dll" |
  awk '$2 == ".gnu_debuglink" { print $3, $6 }')
[ -n "${link_offset:-}" ] || complain "no .gnu_debuglink section"
tail -c +$((0x${link_offset:-0} + 1)) "$dll" | head -c $((0x${link_size:-0})) >"$work/debuglink"
[ "$(tr -d '\0' <"$work/debuglink" | head -c 18)" = setupaid.dll.debug ] ||
  complain "the debug link names $(tr -d '\0' <"$work/debuglink" | head -c 40)"
link_crc=$(tail -c 4 "$work/debuglink" | od -An -tx4 | tr -d ' ')
file_crc=$(gzip -c "$pkg/setupaid.dll.debug" | tail -c 8 | head -c 4 | od -An -tx4 | tr -d ' ')
[ -n "$link_crc" ] && [ "$link_crc" = "$file_crc" ] ||
  complain "debug link CRC $link_crc, setupaid.dll.debug's $file_crc"
# An address in direxist (ordinal 4) maps to its function and source line.
base=$(i686-w64-mingw32-objdump -p "$dll" | awk '/^ImageBase/ { print $2 }')
rva=$(i686-w64-mingw32-objdump -p "$dll" | awk '/\+base\[ *4\]/ { print $5; exit }')
where=$(i686-w64-mingw32-addr2line -f -e "$pkg/setupaid.dll.debug" \
  "$(printf '0x%x' $((0x$base + 0x$rva)))" 2>&1 | tr '\n' ' ')
echo "direxist at 0x$base + 0x$rva: $where"
[[ $where == direxist* ]] && [[ $where == *textfile/direxist.cpp:[0-9]* ]] ||
  complain "setupaid.dll.debug places direxist at: $where"

if [ "$signed" = 0 ]; then
  cmp -s "$dll" "$bin/setupaid.dll" ||
    complain "the packaged setupaid.dll is not $bin/setupaid.dll, which the Wine suite tests"
else
  echo "signed build: the packaged DLL differs from the build tree's by its signature"
fi

call() { (cd "$pkg" && "$wine_run" "$prefix" setupaid-call.exe "$@" | tr -d '\r'); }
exports=$(sed -n '/^EXPORTS/,$p' "$pkg/setupaid.def" | grep -c '@[0-9]*$')
[ "$(call --list | wc -l)" -eq "$exports" ] ||
  complain "setupaid-call.exe --list, not the $exports exports: $(call --list)"
[ "$(call direxist 'C:\windows')" = "result: 1" ] ||
  complain "setupaid-call.exe direxist: $(call direxist 'C:\windows')"
# The page's tool may be any program: the packaged one serves.
(cd "$pkg" && makensis -V2 -WX -DCONFIGURE_TOOL=setupaid-call.exe example.nsi \
  >"$work/makensis.out" 2>&1) && [ -f "$pkg/example.exe" ] ||
  { cat "$work/makensis.out"; complain "example.nsi does not build from the package"; }
(cd "$pkg" && makensis -V2 -WX failure-example.nsi >"$work/makensis.out" 2>&1) &&
  [ -f "$pkg/failure-example.exe" ] ||
  { cat "$work/makensis.out"; complain "failure-example.nsi does not build from the package"; }

[ "$fail" -eq 0 ] && echo "the package is whole, checked and usable as it is"
exit "$fail"
