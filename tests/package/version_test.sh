#!/bin/bash
# The version that each packaged include states is the version resource of
# both packaged DLLs: setupaid.h's SETUPAID_VERSION (0xMMmmpp) and
# SETUPAID_VERSION_TEXT, setupaid.nsh's SETUPAID_VERSION with the two numbers
# GetDLLVersion gives (SETUPAID_VERSION_MS, SETUPAID_VERSION_LS), and
# inno/setupaid.iss's SetupaidVersion; the resource's numbers are read from
# its VS_FIXEDFILEINFO, its text from its FileVersion string.
# usage: version_test.sh DIST_DIR WORK_DIR
set -u
dist=$1 work=$2
fail=0
complain() { echo "$*"; fail=1; }
rm -rf "$work"
mkdir -p "$work"

# A define's value in an include: the word after the name, quotes dropped.
define() {  # file pattern-before-the-value
  sed -n "s/^ *$2 *\"\{0,1\}\([^\" ]*\)\"\{0,1\}.*$/\1/p" "$dist/$1" | head -1
}
h_number=$(define setupaid.h '#define SETUPAID_VERSION')
h_text=$(define setupaid.h '#define SETUPAID_VERSION_TEXT')
nsh_text=$(define setupaid.nsh '!define SETUPAID_VERSION')
nsh_ms=$(define setupaid.nsh '!define SETUPAID_VERSION_MS')
nsh_ls=$(define setupaid.nsh '!define SETUPAID_VERSION_LS')
iss_text=$(define inno/setupaid.iss '#define SetupaidVersion')
for value in h_number h_text nsh_text nsh_ms nsh_ls iss_text; do
  [ -n "${!value}" ] || complain "no $value define found"
done
[ "$fail" -eq 0 ] || exit 1

u32() { od -An -tu4 -j "$2" -N4 "$1" | tr -d ' '; }
for arch in x86 x64; do
  dll=$dist/$arch/setupaid.dll
  resource=$work/$arch.version
  wrestool -x --raw --type=16 "$dll" >"$resource" 2>"$work/$arch.err" && [ -s "$resource" ] ||
    { cat "$work/$arch.err"; complain "$arch/setupaid.dll: no version resource"; continue; }
  # VS_FIXEDFILEINFO starts with its signature 0xFEEF04BD; the file version's
  # two numbers follow at 8 and 12.
  at=$(LC_ALL=C grep -obUaP '\xbd\x04\xef\xfe' "$resource" | head -1 | cut -d: -f1)
  [ -n "$at" ] || { complain "$arch/setupaid.dll: no VS_FIXEDFILEINFO"; continue; }
  ms=$(u32 "$resource" $((at + 8))) ls=$(u32 "$resource" $((at + 12)))
  numbers="$((ms >> 16)).$((ms & 0xFFFF)).$((ls >> 16)).$((ls & 0xFFFF))"
  # The FileVersion string: UTF-16LE, after its key and the padding.
  text=$(iconv -f UTF-16LE -t UTF-8 <"$resource" 2>/dev/null | tr '\0' '\n' |
    sed -n '/FileVersion$/{n;:a;/^$/{n;ba};p;q}')
  echo "$arch/setupaid.dll: file version $numbers, FileVersion \"$text\""
  [ "$numbers" = "$text.0" ] || complain "$arch/setupaid.dll: file version $numbers, FileVersion $text"
  version=${numbers%.0}
  IFS=. read -r major minor patch <<<"$version"
  for pair in "setupaid.h SETUPAID_VERSION_TEXT|$h_text" "setupaid.nsh SETUPAID_VERSION|$nsh_text" \
    "inno/setupaid.iss SetupaidVersion|$iss_text"; do
    [ "${pair#*|}" = "$version" ] ||
      complain "${pair%|*} is \"${pair#*|}\"; $arch/setupaid.dll is $version"
  done
  [ $((h_number)) -eq $(((major << 16) | (minor << 8) | patch)) ] ||
    complain "setupaid.h SETUPAID_VERSION is $h_number; $arch/setupaid.dll is $version"
  [ $((nsh_ms)) -eq "$ms" ] && [ $((nsh_ls)) -eq "$ls" ] ||
    complain "setupaid.nsh SETUPAID_VERSION_MS/LS are $nsh_ms $nsh_ls; $arch/setupaid.dll has $ms $ls"
done
[ "$fail" -eq 0 ] && echo "every include states the version of both DLLs: $h_text"
exit "$fail"
