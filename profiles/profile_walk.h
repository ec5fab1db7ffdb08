// The profile walk of UpdateUsersPrefsJsKVResultW, for callers that act
// around each profile's edit (the installer-engine entries keep each
// original before it is replaced).
#ifndef SETUPAID_PROFILES_PROFILE_WALK_H
#define SETUPAID_PROFILES_PROFILE_WALK_H

#include <windows.h>

#include "textfile/search_replace_file_line.h"

namespace setupaid {

// Called for every profile whose location the registry gives, with its
// prefs.js path as the walk built it (ANSI, in the code page of the ANSI
// file functions).
struct ProfileEditHook {
  // Before an existing prefs.js is edited. ERROR_SUCCESS lets the edit go
  // on; any other code is that profile's failure, and the file is not edited.
  DWORD (*before)(void* context, const char* prefsPath);
  // After the profile: the edit's code (or before's), or ERROR_FILE_NOT_FOUND
  // when the profile holds no prefs.js.
  void (*after)(void* context, const char* prefsPath, DWORD result);
  void* context;
};

// UpdateUsersPrefsJsKVResultW with hook around each profile: returns what
// it returns.
int WalkProfilesWithHook(const wchar_t* installDir, const EditArgumentsW& arguments,
                         const ProfileEditHook& hook) noexcept;

}  // namespace setupaid

#endif  // SETUPAID_PROFILES_PROFILE_WALK_H
