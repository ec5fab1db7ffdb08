// Paths the profile walk builds into fixed buffers. Plain C++ over bytes; no
// Windows header.
#ifndef SETUPAID_PROFILES_PROFILE_PATHS_H
#define SETUPAID_PROFILES_PROFILE_PATHS_H

#include <cstddef>

namespace setupaid {

// Bytes (units for a wide path) of the buffer that holds the path of
// kvstore32.dll, with its zero.
constexpr size_t kLibraryPathSize = 260;
// Bytes of the buffers that hold a subkey name or location, and a prefs.js path.
constexpr size_t kNameBufferSize = 2048;
constexpr size_t kPrefsPathSize = 2048;

// Writes installDir followed by "kvstore32.dll" into libraryPath (size bytes),
// with a backslash between unless installDir already ends with one (only the
// backslash counts). Returns false, leaving libraryPath empty, when it does
// not fit with its zero.
bool BuildLibraryPath(const char* installDir, char* libraryPath, size_t size);
// The same in UTF-16 units (wchar_t), size counting units.
bool BuildLibraryPath(const wchar_t* installDir, wchar_t* libraryPath, size_t size);

// Writes location followed by "\prefs.js" into prefsPath (size bytes), the
// location used as it stands. Returns false, leaving prefsPath empty, when it
// does not fit with its zero.
bool BuildPrefsPath(const char* location, char* prefsPath, size_t size);

}  // namespace setupaid

#endif  // SETUPAID_PROFILES_PROFILE_PATHS_H
