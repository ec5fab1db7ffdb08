#!/bin/bash
# The package as a receiver gets it, unpacked from the zip alone: sha256sum -c
# passes and SHA256SUMS names every other file; every entry has the fixed
# time and mode and no extra field (no owner ids, no further times). Each
# DLL, x86 and x64, is of its machine and format (0x14c PE32, 0x8664 PE32+),
# exports the same names at ordinals 1 to N as the module definition,
# imports system DLLs only, is within its size (128 KB, 128 KB) and the size
# that README.md states, and names its debug file in a GNU debug link whose
# CRC matches, which gives an export's function and source line; in an
# unsigned build each DLL is its build tree's, the one the Wine suite tests.
# Each host tool answers beside its DLL under its Wine. The examples of
# README.md, stand-in/README.md and docs/exports.md run from the unpacked
# folder with each width's tool and stand-in and print what the pages show,
# and the example installers build there with makensis alone, for all three
# targets, and run silently in a fresh folder, where the example makes a
# sample installation with the stand-in of its width and edits its profiles.
# The pages stand alone and hold: every count of the exports they state is
# N, the reference's Contents give each ordinal 1 to N once and every
# section, no page names a path of the source tree that the package lacks,
# every CHANGELOG section is dated (the first is this version's), and the
# README says whether the package is signed, as it is.
# usage: contents_test.sh DIST_DIR BIN_DIR SIGNED WORK_DIR WINE_RUN PREFIX X64_BIN_DIR PREFIX64
#                         SOURCE_DIR
set -u
dist=$1 bin=$2 signed=$3 work=$4 wine_run=$5 prefix=$6 bin64=$7 prefix64=$8 src=$9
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

# Each width: its folder, machine, optional header's magic, size limit, build
# tree, tools and prefix.
arches=(
  # arch  machine  magic  limit  build    tools                prefix
  x86     014c     010b   131072  "$bin"   i686-w64-mingw32     "$prefix"
  x64     8664     020b   131072 "$bin64" x86_64-w64-mingw32   "$prefix64"
)
u16() { od -An -tx2 -j "$2" -N2 "$1" | tr -d ' '; }
u32() { od -An -tu4 -j "$2" -N4 "$1" | tr -d ' '; }
# The exports the module definition names, as "ORDINAL NAME", by ordinal.
sed -n '/^EXPORTS/,$p' "$pkg/x86/setupaid.def" | sed -n 's/^ *\([A-Za-z0-9_]*\)\(@[0-9]*\)\{0,1\} @\([0-9]*\)$/\3 \1/p' |
  sort -n >"$work/exports.def"
# N, the count of exports, is the DLLs' (each DLL's table is compared with
# the definition below).
exports=$(wc -l <"$work/exports.def")
[ "$exports" -gt 0 ] && [ "$(cut -d' ' -f1 "$work/exports.def" | tr '\n' ' ')" = "$(seq -s ' ' 1 "$exports") " ] ||
  complain "x86/setupaid.def does not name its $exports exports at ordinals 1 to $exports"
diff <(sed -n '/^EXPORTS/,$p' "$pkg/x64/setupaid.def" | sed -n 's/^ *\([A-Za-z0-9_]*\) @\([0-9]*\)$/\2 \1/p' | sort -n) \
  "$work/exports.def" >/dev/null || complain "x64/setupaid.def does not name the same exports without decoration"

for ((a = 0; a < ${#arches[@]}; a += 7)); do
  arch=${arches[a]} machine=${arches[a + 1]} magic=${arches[a + 2]} limit=${arches[a + 3]}
  build=${arches[a + 4]} tools=${arches[a + 5]} run_prefix=${arches[a + 6]}
  dll=$pkg/$arch/setupaid.dll
  pe=$(u32 "$dll" 60)
  [ "$(u16 "$dll" $((pe + 4)))" = "$machine" ] && [ "$(u16 "$dll" $((pe + 24)))" = "$magic" ] ||
    complain "$arch/setupaid.dll: machine $(u16 "$dll" $((pe + 4))), magic $(u16 "$dll" $((pe + 24))); want $machine, $magic"
  size=$(stat -c %s "$dll")
  echo "$arch/setupaid.dll: $size bytes"
  [ "$size" -le "$limit" ] || complain "$arch/setupaid.dll is $size bytes, over $((limit / 1024)) KB"
  # The size README.md states, in KB rounded to the nearest.
  stated=$(sed -n "s/.*\`$arch\/setupaid.dll\` (\([0-9]*\) KB).*/\1/p" "$pkg/README.md" | head -1)
  [ "$stated" = $(((size + 512) / 1024)) ] ||
    complain "README.md gives $arch/setupaid.dll as '${stated:-nothing}' KB; it is $(((size + 512) / 1024)) KB ($size bytes)"
  "$tools-objdump" -p "$dll" >"$work/$arch.objdump"
  diff <(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' "$work/$arch.objdump" |
    sed -n 's/^\t\[ *\([0-9]*\)\] \(.*\)$/\1 \2/p' | awk '{ print $1 + 1, $2 }' | sort -n) "$work/exports.def" ||
    complain "$arch/setupaid.dll does not export the definition's names at its ordinals (above: < DLL, > def)"
  for image in setupaid.dll setupaid-call.exe; do
    imports=$("$tools-objdump" -p "$pkg/$arch/$image" | awk '/DLL Name:/ { print tolower($3) }')
    [ -n "$imports" ] || complain "$arch/$image: no imports read"
    for import in $imports; do
      case $import in
        kernel32.dll | user32.dll | advapi32.dll | msvcrt.dll) ;;
        *) complain "$arch/$image imports $import" ;;
      esac
    done
  done

  # The debug link: the debug file's name, padding to 4 bytes, and its
  # CRC-32, the same CRC as gzip's trailer holds.
  read -r link_size link_offset < <("$tools-objdump" -h "$dll" |
    awk '$2 == ".gnu_debuglink" { print $3, $6 }')
  [ -n "${link_offset:-}" ] || complain "$arch: no .gnu_debuglink section"
  tail -c +$((0x${link_offset:-0} + 1)) "$dll" | head -c $((0x${link_size:-0})) >"$work/debuglink"
  [ "$(tr -d '\0' <"$work/debuglink" | head -c 18)" = setupaid.dll.debug ] ||
    complain "$arch: the debug link names $(tr -d '\0' <"$work/debuglink" | head -c 40)"
  link_crc=$(tail -c 4 "$work/debuglink" | od -An -tx4 | tr -d ' ')
  file_crc=$(gzip -c "$pkg/$arch/setupaid.dll.debug" | tail -c 8 | head -c 4 | od -An -tx4 | tr -d ' ')
  [ -n "$link_crc" ] && [ "$link_crc" = "$file_crc" ] ||
    complain "$arch: debug link CRC $link_crc, setupaid.dll.debug's $file_crc"
  # An address in direxist (ordinal 4) maps to its function and source line.
  base=$(awk '/^ImageBase/ { print $2 }' "$work/$arch.objdump")
  rva=$(awk '/\+base\[ *4\]/ { print $5; exit }' "$work/$arch.objdump")
  where=$("$tools-addr2line" -f -e "$pkg/$arch/setupaid.dll.debug" \
    "$(printf '0x%x' $((0x$base + 0x$rva)))" 2>&1 | tr '\n' ' ')
  echo "$arch: direxist at 0x$base + 0x$rva: $where"
  [[ $where == direxist* ]] && [[ $where == *textfile/direxist.cpp:[0-9]* ]] ||
    complain "$arch/setupaid.dll.debug places direxist at: $where"

  if [ "$signed" = 0 ]; then
    cmp -s "$dll" "$build/setupaid.dll" ||
      complain "the packaged $arch/setupaid.dll is not $build/setupaid.dll, which the Wine suite tests"
  fi

  call() { (cd "$pkg/$arch" && "$wine_run" "$run_prefix" setupaid-call.exe "$@" </dev/null | tr -d '\r'); }
  [ "$(call --list | wc -l)" -eq "$exports" ] || complain "$arch/setupaid-call.exe --list: $(call --list)"
  [ "$(call direxist 'C:\windows')" = "result: 1" ] ||
    complain "$arch/setupaid-call.exe direxist: $(call direxist 'C:\windows')"
done
[ "$signed" = 0 ] || echo "signed build: the packaged DLLs differ from the build trees' by their signatures"

# The pages, as one receiver reads them: their text with the lines joined.
pages=(README.md docs/exports.md CHANGELOG.md stand-in/README.md)
version=${name#setupaid-}
# The CHANGELOG's sections: each heading a version and its date, the first
# this package's; what older sections say was true of their version.
while read -r heading; do
  complain "CHANGELOG.md: a section without a date: $heading"
done < <(grep '^## ' "$pkg/CHANGELOG.md" | grep -vxE '## [0-9]+\.[0-9]+\.[0-9]+ \([0-9]{4}-[0-9]{2}-[0-9]{2}\)')
[[ $(grep -m1 '^## ' "$pkg/CHANGELOG.md") == "## $version ("* ]] ||
  complain "CHANGELOG.md's first section is not $version's: $(grep -m1 '^## ' "$pkg/CHANGELOG.md")"
grep -qi 'not yet released' "$pkg/CHANGELOG.md" && complain "CHANGELOG.md says 'not yet released'"
joined() {  # page
  if [ "$1" = CHANGELOG.md ]; then
    awk '/^## / { n++ } n == 1' "$pkg/$1"
  else
    cat "$pkg/$1"
  fi | tr '\n' ' ' | tr -s ' '
}
# The counts of all the exports that the pages state.
for page in "${pages[@]}"; do
  while read -r stated; do
    [ "$(grep -oE '[0-9]+' <<<"$stated" | tail -1)" = "$exports" ] ||
      complain "$page states '$stated'; the DLLs export $exports"
  done < <(joined "$page" | grep -oE '[0-9]+ in all|ordinals \(1 to [0-9]+\)|[0-9]+ (stdcall )?exports')
done
# The reference's Contents: the exports by ordinal, each once from 1 to N,
# and an entry for every section.
awk '/^## Contents/ { on = 1; next } on && /^## / { exit } on' "$pkg/docs/exports.md" >"$work/contents"
sed -n 's/^  - \([0-9]*\)\( to \([0-9]*\)\)\{0,1\}: .*/\1 \3/p' "$work/contents" |
  awk '{ for (i = $1; i <= ($2 == "" ? $1 : $2); i++) print i }' >"$work/contents.ordinals"
[ "$(tr '\n' ' ' <"$work/contents.ordinals")" = "$(seq -s ' ' 1 "$exports") " ] ||
  complain "docs/exports.md's Contents give the ordinals $(tr '\n' ' ' <"$work/contents.ordinals")instead of 1 to $exports"
while read -r heading; do
  anchor=$(echo "${heading#\#\# }" | tr 'A-Z' 'a-z' | sed 's/[^a-z0-9 _-]//g; s/ /-/g')
  grep -qF "](#$anchor)" "$work/contents" || complain "docs/exports.md's Contents lack '$heading'"
done < <(grep '^## ' "$pkg/docs/exports.md" | grep -vx '## Contents')
# Paths of the source tree that the package does not hold (bench/trace.sh,
# trace/trace.h, tests/): a receiver has only the zip.
for page in "${pages[@]}"; do
  while read -r path; do
    [ -n "$path" ] && [ "${path#.}" = "$path" ] || continue
    if [ -e "$src/$path" ] && [ ! -e "$pkg/$path" ]; then
      complain "$page names $path, which is in the source tree, not in the package"
    fi
  done < <(grep -oE '[A-Za-z0-9_.-]+([/\\][A-Za-z0-9_.-]+)+|[A-Za-z0-9_.-]+/' "$pkg/$page" |
    tr '\\' / | sed 's/[.]*$//' | sort -u)
done
# Signed or not, the README says which, as it is.
if [ "$signed" = 0 ]; then said='This package is not signed.' other='This package is signed.'; else
  said='This package is signed.' other='This package is not signed.'
fi
grep -qF "**$said**" "$pkg/README.md" && ! grep -qF "**$other**" "$pkg/README.md" ||
  complain "README.md does not say '$said' alone"
grep -q '<!--' "$pkg/README.md" && complain "README.md keeps a mark: $(grep '<!--' "$pkg/README.md")"

# The pages' examples, as a receiver runs them: each page's first sh block
# (which defines setupaid-call with the package's tool) and then, in order,
# the commands of its console blocks, in one shell, each printed after "$ "
# with its output (CR dropped, as the pages show it). A block that follows a
# line "<!-- not run: WHY -->" is skipped. Run once with x86 and once with
# x64 in every path of the package, each under its own Wine.
examples() {  # arch run_prefix page
  local arch=$1 run_prefix=$2 page=$3 dir out stem
  stem=$(echo "$page" | tr / -)
  dir=$work/examples-$arch/$stem
  mkdir -p "$dir"
  ln -s "$pkg" "$dir/$name"
  awk -v cmds="$dir/commands" -v expected="$dir/expected" -v script="$dir/script" '
    function emit(text) { print text > script }
    /^```sh$/ && !preamble { inside = "sh"; preamble = 1; next }
    /^```console$/ { inside = (skip ? "" : "console"); skip = 0; next }
    /^```/ { inside = ""; next }
    inside == "sh" { emit($0); next }
    inside == "console" {
      print > expected
      if (substr($0, 1, 2) == "$ ") {
        n++
        print > cmds
        emit("sed -n " n "p \"$commands\"")
        emit("{ " substr($0, 3) "\n} >\"$out\" 2>&1 </dev/null; tr -d \"\\r\" <\"$out\"")
      }
      next
    }
    /^<!-- not run: .* -->$/ { skip = 1; next }
    NF { skip = 0 }
  ' "$pkg/$page"
  [ -s "$dir/commands" ] || { complain "$page: no example to run"; return; }
  # x64 runs every path of the package's x86 folders in its x64 ones.
  sed -i "s|/x86/|/$arch/|g" "$dir/script"
  (
    cd "$dir" || exit 1
    commands=$dir/commands out=$dir/output.tmp
    export commands out
    wine() { "$wine_run" "$run_prefix" "$@"; }
    # shellcheck disable=SC1091
    . "$dir/script"
  ) >"$dir/transcript" 2>&1
  diff "$dir/expected" "$dir/transcript" >"$dir/diff" ||
    { head -40 "$dir/diff"; complain "$arch: the examples of $page print otherwise (above: < page, > got)"; }
  return "$fail"
}
# Six at once, each in a folder of its own; a failure shows in the status.
pids=()
for ((a = 0; a < ${#arches[@]}; a += 7)); do
  for page in README.md stand-in/README.md docs/exports.md; do
    examples "${arches[a]}" "${arches[a + 6]}" "$page" &
    pids+=($!)
  done
done
for pid in "${pids[@]}"; do wait "$pid" || fail=1; done

# The example installers, built in the folder alone for each target with the
# DLL beside setupaid.nsh, run silently in a fresh folder of their Wine.
targets=(
  # target                define                prefix
  x86-ansi                -DANSI_INSTALLER      "$prefix"
  x86-unicode             ""                    "$prefix"
  amd64-unicode           -DAMD64_INSTALLER     "$prefix64"
)
for ((t = 0; t < ${#targets[@]}; t += 3)); do
  target=${targets[t]} define=${targets[t + 1]} run_prefix=${targets[t + 2]}
  for script in example failure-example; do
    exe=$script-$target.exe
    (cd "$pkg" && LC_ALL=C.UTF-8 makensis -V2 -WX ${define:+"$define"} -DOUTFILE="$exe" "$script.nsi" \
      >"$work/makensis.out" 2>&1) && [ -f "$pkg/$exe" ] ||
      { cat "$work/makensis.out"; complain "$script.nsi does not build from the package for $target"; continue; }
    # The failure example is built only: its Setup fails on purpose.
    [ "$script" = failure-example ] && continue
    dir=$work/installed-$target
    mkdir -p "$dir"
    (cd "$pkg" && "$wine_run" "$run_prefix" "$exe" /S "/D=Z:${dir//\//\\}" </dev/null >"$dir.out" 2>&1)
    status=$?
    [ "$status" -eq 0 ] || complain "$exe /S in a fresh folder: exit status $status"
    grep -qx 'registers=abc' <(tr -d '\r' <"$dir/setupaid-example.log" 2>/dev/null) ||
      complain "$exe /S did not run to its end"
    grep -qxF 'user_pref("browser.startup.homepage", "https://intranet.example.com/");' \
      <(tr -d '\r' <"$dir/profiles/ann.default/prefs.js" 2>/dev/null) ||
      complain "$exe /S in a fresh folder edited no profile of the sample installation it makes"
  done
done
rm -f "$pkg"/*.exe

[ "$fail" -eq 0 ] && echo "the package is whole, checked and usable as it is"
exit "$fail"
