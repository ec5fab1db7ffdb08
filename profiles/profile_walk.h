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
  // Before an existing prefs.js is edited: the path, then what the edit's
  // HeldFileHook is given. ERROR_SUCCESS lets the edit go on; any other code
  // is that profile's failure, and the file is not edited.
  DWORD(*held)
  (void* context, const char* prefsPath, Folder& folder, const wchar_t* name, HANDLE file,
   DWORD waitedMs);
  // After the profile: whether the edit ran (not when the profile holds no
  // prefs.js), its code (or held's) and whether it left the file unchanged.
  void (*after)(void* context, const char* prefsPath, bool edited, DWORD result, bool unchanged);
  void* context;
};

// UpdateUsersPrefsJsKVResultW with hook around each profile: returns what
// it returns.
int WalkProfilesWithHook(const wchar_t* installDir, const EditArgumentsW& arguments,
                         const ProfileEditHook& hook) noexcept;

}  // namespace setupaid

#endif  // SETUPAID_PROFILES_PROFILE_WALK_H
