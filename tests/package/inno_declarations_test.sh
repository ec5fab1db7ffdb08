#!/bin/bash
# The Inno Setup declarations of the packaged reference (its ```pascal
# blocks) and of the packaged include (inno/setupaid.iss) against the
# packaged header: each names an export that exists, by
# its own name, with as many parameters, each of the kind the header gives
# (String: a UTF-16 string, AnsiString: an ANSI one, Integer: a number or a
# key), and the result (a procedure: none, Integer: a number). The header's
# types are read by compiling a C++ file against it, for x86 and for x64;
# the tests in tests/inno run the include in a real Setup.
# usage: inno_declarations_test.sh DIST_DIR CXX WORK_DIR
set -u
dist=$1 cxx=$2 work=$3
rm -rf "$work"
mkdir -p "$work"
source=$work/declarations.cpp
cat >"$source" <<'CPP'
#include <windows.h>

#include "setupaid.h"

template <typename T> struct Kind;
template <> struct Kind<void> { static constexpr char value = 'v'; };
template <> struct Kind<int> { static constexpr char value = 'I'; };
template <> struct Kind<LONG> { static constexpr char value = 'I'; };
template <> struct Kind<HKEY> { static constexpr char value = 'I'; };
template <> struct Kind<char*> { static constexpr char value = 'A'; };
template <> struct Kind<const char*> { static constexpr char value = 'A'; };
template <> struct Kind<wchar_t*> { static constexpr char value = 'W'; };
template <> struct Kind<const wchar_t*> { static constexpr char value = 'W'; };

template <typename R, typename... A> struct Kinds {
  static constexpr char result = Kind<R>::value;
  static constexpr char arguments[] = {Kind<A>::value..., '\0'};
};
// The exports are noexcept in C++.
template <typename F> struct Shape;
template <typename R, typename... A>
struct Shape<R(__stdcall*)(A...) noexcept> : Kinds<R, A...> {};

constexpr bool Same(const char* a, const char* b) {
  return *a == *b && (*a == '\0' || Same(a + 1, b + 1));
}

#define DECLARED(name, result_, arguments_)                                             \
  static_assert(Shape<decltype(&name)>::result == result_, #name ": the result");   \
  static_assert(Same(Shape<decltype(&name)>::arguments, arguments_), #name ": the parameters");
CPP
# Reads the declarations of a page's ```pascal blocks (blocks=1) or of a
# whole script (blocks=0), and writes a check of each against the header:
# the export it imports, its parameters' kinds and its result.
declarations() {  # file blocks least
  awk -v page="$1" -v blocks="$2" -v least="$3" '
    blocks && /^```pascal$/ { inside = 1; next }
    blocks && /^```/ { inside = 0; next }
    blocks && !inside { next }
    /^ *(function|procedure) / { text = "" }
    /^ *(begin|var|const|end)/ { text = ""; next }
    { text = text " " $0 }
    /external / {
      decl = text; text = ""
      count++
      if (!match(decl, /^ *(function|procedure) +[A-Za-z0-9_]+/)) { print "bad: " decl > "/dev/stderr"; bad = 1; next }
      head = substr(decl, RSTART, RLENGTH); split(head, words, " ")
      kind = words[1]; name = words[2]
      rest = substr(decl, RSTART + RLENGTH)
      kinds = ""
      if (substr(rest, 1, 1) == "(") {
        params = substr(rest, 2, index(rest, ")") - 2)
        rest = substr(rest, index(rest, ")") + 1)
        n = split(params, groups, ";")
        for (g = 1; g <= n; g++) {
          split(groups[g], parts, ":")
          type = parts[2]; gsub(/ /, "", type)
          letter = type == "String" ? "W" : type == "AnsiString" ? "A" : type == "Integer" ? "I" : "?"
          names = gsub(/,/, ",", parts[1]) + 1
          for (i = 0; i < names; i++) kinds = kinds letter
        }
      }
      result = kind == "procedure" ? "v" : (rest ~ /^ *: *Integer *;/ ? "I" : "?")
      # The include also calls the system: those are not ours.
      if (!blocks && decl ~ /@kernel32\.dll/) { count--; next }
      if (!match(decl, /external .[A-Za-z0-9_]+@(files:|\{app\}\\)setupaid\.dll stdcall/)) {
        print name ": not an external stdcall of setupaid.dll" > "/dev/stderr"; bad = 1; next
      }
      external = substr(decl, RSTART + 10, RLENGTH - 10); sub(/@.*/, "", external)
      # The include gives the imports of the uninstaller names of their own.
      if (external != name && name !~ /^SetupaidUninstall/) { print name ": imports " external > "/dev/stderr"; bad = 1 }
      printf "DECLARED(%s, %c%s%c, \"%s\")\n", external, 39, result, 39, kinds
    }
    END { if (count < least) { print "only " count " declarations in " page > "/dev/stderr"; bad = 1 } exit bad }
  ' "$1"
}
declarations "$dist/docs/exports.md" 1 13 >>"$source" || exit 1
# The include declares every export, and the uninstaller's two.
declarations "$dist/inno/setupaid.iss" 0 30 >>"$source" || exit 1
echo "$(grep -c '^DECLARED' "$source") declarations"
# The same declarations serve the 64-bit DLL: the header's types, read for
# x64 too.
for compiler in "$cxx" x86_64-w64-mingw32-g++; do
  "$compiler" -std=c++17 -fsyntax-only -I "$dist" "$source" 2>&1 | head -40
  [ "${PIPESTATUS[0]}" -eq 0 ] || { echo "$compiler: the declarations do not match"; exit 1; }
done
echo "all match the header, for x86 and x64"
