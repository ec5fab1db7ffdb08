#include <windows.h>

#include "exports/owners.h"
#include "exports/setupaid.h"
#include "profiles/kvstore_binding.h"
#include "profiles/profile_paths.h"
#include "textfile/file_access.h"

namespace setupaid {

namespace {

constexpr int kWalkDone = 0;
constexpr int kEntryMissing = 1;
constexpr int kRegistryNotOpen = 2;

// Edits the prefs.js of every profile the open registry lists.
void EditEveryProfile(const KvStoreEntries& kv, DWORD registryHandle, const char* lineKey,
                      char* lineCondition, char* lineConditionMode, char* fileCondition,
                      char* fileConditionMode, const char* newLine) {
  DWORD profileKey = 0;
  DWORD enumState = 0;
  DWORD entrySize = kNameBufferSize;
  char nameBuffer[kNameBufferSize];
  char prefsPath[kPrefsPathSize];
  for (;;) {
    // The library may write a value's length back into entrySize; the buffer
    // is the same 2048 bytes on every call, so say so every time.
    entrySize = kNameBufferSize;
    if (kv.RegEnumSubkeys(registryHandle, kProfilesRootKey, &enumState, nameBuffer, entrySize, 0) !=
        0) {
      break;
    }
    nameBuffer[kNameBufferSize - 1] = '\0';
    if (kv.RegGetKey(registryHandle, kProfilesRootKey, nameBuffer, &profileKey) != 0) continue;
    entrySize = kNameBufferSize;
    if (kv.RegGetEntry(registryHandle, profileKey, "ProfileLocation", nameBuffer, &entrySize) !=
        0) {
      continue;
    }
    nameBuffer[kNameBufferSize - 1] = '\0';
    if (!BuildPrefsPath(nameBuffer, prefsPath, sizeof prefsPath)) continue;
    if (!AnsiPathExists(prefsPath)) continue;
    SearchReplaceFileLine(prefsPath, lineKey, lineCondition, lineConditionMode, fileCondition,
                          fileConditionMode, newLine);
  }
}

int WalkProfiles(const char* installDir, const char* lineKey, char* lineCondition,
                 char* lineConditionMode, char* fileCondition, char* fileConditionMode,
                 const char* newLine) {
  char libraryPath[kLibraryPathSize];
  // A path that does not fit names no library this call could load.
  if (!BuildLibraryPath(installDir, libraryPath, sizeof libraryPath)) return kWalkDone;
  UniqueModule library(LoadLibraryA(libraryPath));
  if (!library) return kWalkDone;
  KvStoreEntries kv;
  if (!BindKvStore(library.get(), &kv)) return kEntryMissing;

  int result = kWalkDone;
  kv.StartupRegistry();
  DWORD registryHandle = 0;
  if (kv.RegOpen("", &registryHandle) == 0) {
    EditEveryProfile(kv, registryHandle, lineKey, lineCondition, lineConditionMode, fileCondition,
                     fileConditionMode, newLine);
    kv.RegClose(registryHandle);
  } else {
    result = kRegistryNotOpen;
  }
  kv.ShutdownRegistry();
  return result;
}

}  // namespace

}  // namespace setupaid

extern "C" int __stdcall UpdateUsersPrefsJsKV(const char* installDir, const char* lineKey,
                                              char* lineCondition, char* lineConditionMode,
                                              char* fileCondition, char* fileConditionMode,
                                              const char* newLine) noexcept {
  if (!installDir) return setupaid::kWalkDone;
  return setupaid::WalkProfiles(installDir, lineKey, lineCondition, lineConditionMode,
                                fileCondition, fileConditionMode, newLine);
}
