// Portable rules; no Windows header.
#include "profiles/profile_paths.h"

#include <string>

namespace setupaid {

namespace {

// Joins head and the ASCII tail into out (size units). Compares without
// adding, so no length can wrap around.
template <typename Unit>
bool JoinBounded(const Unit* head, const char* tail, Unit* out, size_t size) {
  const size_t headLength = std::char_traits<Unit>::length(head);
  const size_t tailLength = std::char_traits<char>::length(tail);
  if (size == 0) return false;
  // The zero needs a unit too, hence >= and not >. With size 260 and the 14 units of
  // "\kvstore32.dll", a head of 245 fits exactly (245 + 14 + 1), while one of 246 leaves 14 and is
  // refused. The first test keeps the subtraction from going below zero.
  if (headLength >= size || tailLength >= size - headLength) {
    out[0] = Unit(0);
    return false;
  }
  std::char_traits<Unit>::copy(out, head, headLength);
  // Runs to tailLength inclusive, so the tail's own zero ends the joined path.
  for (size_t i = 0; i <= tailLength; ++i) out[headLength + i] = Unit(tail[i]);
  return true;
}

template <typename Unit>
bool JoinLibraryPath(const Unit* installDir, Unit* libraryPath, size_t size) {
  const size_t length = std::char_traits<Unit>::length(installDir);
  // The length test keeps an empty installDir from being read at index -1.
  const bool endsWithBackslash = length > 0 && installDir[length - 1] == Unit('\\');
  return JoinBounded(installDir, endsWithBackslash ? "kvstore32.dll" : "\\kvstore32.dll",
                     libraryPath, size);
}

}  // namespace

bool BuildLibraryPath(const char* installDir, char* libraryPath, size_t size) {
  return JoinLibraryPath(installDir, libraryPath, size);
}

bool BuildLibraryPath(const wchar_t* installDir, wchar_t* libraryPath, size_t size) {
  return JoinLibraryPath(installDir, libraryPath, size);
}

bool BuildPrefsPath(const char* location, char* prefsPath, size_t size) {
  return JoinBounded(location, "\\prefs.js", prefsPath, size);
}

}  // namespace setupaid
