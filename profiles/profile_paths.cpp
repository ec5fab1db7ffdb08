// Portable rules; no Windows header.
#include "profiles/profile_paths.h"

#include <cstring>

namespace setupaid {

namespace {

bool JoinBounded(const char* head, const char* tail, char* out, size_t size) {
  const size_t headLength = std::strlen(head);
  const size_t tailLength = std::strlen(tail);
  if (size == 0) return false;
  // Compare without adding, so no length can wrap around.
  if (headLength >= size || tailLength >= size - headLength) {
    out[0] = '\0';
    return false;
  }
  std::memcpy(out, head, headLength);
  std::memcpy(out + headLength, tail, tailLength + 1);
  return true;
}

}  // namespace

bool BuildLibraryPath(const char* installDir, char* libraryPath, size_t size) {
  const size_t length = std::strlen(installDir);
  const bool endsWithBackslash = length > 0 && installDir[length - 1] == '\\';
  return JoinBounded(installDir, endsWithBackslash ? "kvstore32.dll" : "\\kvstore32.dll",
                     libraryPath, size);
}

bool BuildPrefsPath(const char* location, char* prefsPath, size_t size) {
  return JoinBounded(location, "\\prefs.js", prefsPath, size);
}

}  // namespace setupaid
