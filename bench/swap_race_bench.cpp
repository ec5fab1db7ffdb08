// The swap race of an elevated edit: EDITS edits of a standard user's
// prefs.js through the DLL while bench/swap_race.sh swaps the user's
// profile folder with a link to a protected folder, by rename-exchange, as
// fast as the system lets it. After each edit the protected prefs.js is
// read, counted when it changed (or went), and put back.
//
//   swap_race_bench ROOT DLL EDITS
//     ROOT holds users\alice\profile\prefs.js (the user's) and
//     prot\prefs.js (the protected file)
//
// Prints one line: edited=N refused=N failed=N changed=N.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "exports/setupaid.h"
#include "support/setupaid_test.h"

namespace {

constexpr int kRefused = static_cast<int>(0x80070000u | 4395u);  // ERROR_REPARSE_POINT_ENCOUNTERED
const char kProtected[] = "protected prefs\r\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: swap_race_bench ROOT DLL EDITS\n");
    return 2;
  }
  const std::string root = argv[1];
  const HMODULE dll = LoadLibraryA(argv[2]);
  const auto edit = dll ? reinterpret_cast<PFN_SearchReplaceFileLineResult>(
                              GetProcAddress(dll, "SearchReplaceFileLineResult"))
                        : nullptr;
  if (!edit) {
    std::fprintf(stderr, "swap_race_bench: cannot load %s\n", argv[2]);
    return 2;
  }
  const int edits = std::atoi(argv[3]);
  const std::string file = root + "\\users\\alice\\profile\\prefs.js";
  const std::string guarded = root + "\\prot\\prefs.js";
  int edited = 0, refused = 0, failed = 0, changed = 0;
  for (int i = 0; i < edits; ++i) {
    char empty[4][1] = {{0}, {0}, {0}, {0}};
    const int result =
        edit(file.c_str(), "added", empty[0], empty[1], empty[2], empty[3], "added\n");
    if (result == 0) {
      ++edited;
    } else if (result == kRefused) {
      ++refused;
    } else {
      ++failed;  // the folder missing for a moment, and the like
    }
    std::string now;
    if (!setupaid_test::ReadFileBytes(guarded, &now) || now != kProtected) {
      ++changed;
      setupaid_test::WriteFileBytes(guarded, kProtected);
    }
  }
  std::printf("edited=%d refused=%d failed=%d changed=%d\n", edited, refused, failed, changed);
  return 0;
}
