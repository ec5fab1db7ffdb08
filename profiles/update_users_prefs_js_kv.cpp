#include <windows.h>

#include "exports/owners.h"
#include "exports/setupaid.h"
#include "process/module_load.h"
#include "profiles/kvstore_binding.h"
#include "profiles/profile_paths.h"
#include "profiles/profile_walk.h"
#include "rollback/edit_journal.h"
#include "fileio/file_access.h"
#include "guard/redirection_guard.h"
#include "textfile/search_replace_file_line.h"
#include "trace/trace.h"
#include "uithread/serving_wait.h"

namespace setupaid {

namespace {

constexpr int kWalkDone = 0;
constexpr int kEntryMissing = 1;
constexpr int kRegistryNotOpen = 2;

// The names stand in the order in which the exports pass their arguments to TraceCall, with small
// type letters for ANSI and capitals for wide, so a change to either list must be made in both.
constexpr char kWalkTraceArguments[] =
    "p:installDir t:lineKey t:lineCondition t:lineConditionMode t:fileCondition "
    "t:fileConditionMode t:newLine";
constexpr char kWalkTraceArgumentsW[] =
    "P:installDir T:lineKey T:lineCondition T:lineConditionMode T:fileCondition "
    "T:fileConditionMode T:newLine";

// What the walk does when a profile's prefs.js cannot be rewritten.
enum class OnFailure { kEndHost, kGoOn };

// Edits the prefs.js of every profile the open registry lists, with the
// caller's arguments, ANSI or wide. Returns ERROR_SUCCESS, or the Win32 code
// of the first edit that failed.
template <typename Arguments>
DWORD EditEveryProfile(const KvStoreEntries& kv, DWORD registryHandle, const Arguments& arguments,
                       OnFailure onFailure, const ProfileEditHook* hook) {
  DWORD firstFailure = ERROR_SUCCESS;
  DWORD profileKey = 0;
  DWORD enumState = 0;
  DWORD entrySize = kNameBufferSize;
  char nameBuffer[kNameBufferSize];
  char prefsPath[kPrefsPathSize];
  for (long long profile = 1;; ++profile) {
    // The library may write a value's length back into entrySize; the buffer
    // is the same 2048 bytes on every call, so say so every time.
    entrySize = kNameBufferSize;
    if (kv.RegEnumSubkeys(registryHandle, kProfilesRootKey, &enumState, nameBuffer, entrySize, 0) !=
        0) {
      break;
    }
    nameBuffer[kNameBufferSize - 1] = '\0';
    if (kv.RegGetKey(registryHandle, kProfilesRootKey, nameBuffer, &profileKey) != 0) {
      TraceEvent("profile skipped: KV_RegGetKey failed")
          .Number("profile", profile)
          .Text("name", nameBuffer);
      continue;
    }
    entrySize = kNameBufferSize;
    if (kv.RegGetEntry(registryHandle, profileKey, "ProfileLocation", nameBuffer, &entrySize) !=
        0) {
      TraceEvent("profile skipped: no ProfileLocation").Number("profile", profile);
      continue;
    }
    nameBuffer[kNameBufferSize - 1] = '\0';
    // The locations are ANSI, in the library's interface, for either caller.
    if (!BuildPrefsPath(nameBuffer, prefsPath, sizeof prefsPath)) {
      TraceEvent("profile skipped: path too long")
          .Number("profile", profile)
          .Path("location", nameBuffer);
      continue;
    }
    if (!PathExists(prefsPath)) {
      TraceEvent("profile")
          .Number("profile", profile)
          .Path("location", nameBuffer)
          .Path("prefs", prefsPath)
          .Word("outcome=missing");
      if (hook) hook->after(hook->context, prefsPath, false, ERROR_FILE_NOT_FOUND, true);
      continue;
    }
    bool unchanged = false;
    DWORD error;
    if (hook) {
      // The host's hook, with this profile's path, once the edit holds it.
      struct Held {
        const ProfileEditHook* hook;
        const char* prefsPath;
        static DWORD Call(void* context, Folder& folder, const wchar_t* name, HANDLE file,
                          DWORD waitedMs) {
          const Held& held = *static_cast<Held*>(context);
          return held.hook->held(held.hook->context, held.prefsPath, folder, name, file, waitedMs);
        }
      } held{hook, prefsPath};
      const HeldFileHook editHook{Held::Call, &held};
      error = EditTextFile(prefsPath, arguments, &unchanged, &editHook);
      hook->after(hook->context, prefsPath, true, error, unchanged);
    } else {
      error = EditTextFile(prefsPath, arguments, &unchanged);
    }
    {
      TraceEvent event("profile");
      event.Number("profile", profile).Path("location", nameBuffer).Path("prefs", prefsPath);
      if (error == ERROR_REPARSE_POINT_ENCOUNTERED)
        event.Word("outcome=refused: a link a standard user could make").Error(error);
      else if (error != ERROR_SUCCESS)
        event.Word("outcome=failed").Error(error);
      else
        event.Word(unchanged ? "outcome=unchanged" : "outcome=edited");
    }
    if (error == ERROR_SUCCESS) continue;
    // A profile that a link of its user's leads elsewhere is left alone,
    // and the others are still edited.
    if (onFailure == OnFailure::kEndHost && error != ERROR_REPARSE_POINT_ENCOUNTERED) {
      EndHostProcess(error);
    }
    if (firstFailure == ERROR_SUCCESS) firstFailure = error;
  }
  return firstFailure;
}

// The walk's own result (0, 1 or 2) through the kvstore32.dll at
// libraryPath, built from installDir (with a buffer of kLibraryPathSize, in
// the caller's units); *firstFailure gets the loader's code when it cannot be
// loaded (the result is then 0), else the code of the first profile whose
// edit failed, or ERROR_SUCCESS.
template <typename Unit, typename Arguments>
int WalkProfiles(const Unit* installDir, const Arguments& arguments, OnFailure onFailure,
                 DWORD* firstFailure, const ProfileEditHook* hook = nullptr) {
  *firstFailure = ERROR_SUCCESS;
  Unit libraryPath[kLibraryPathSize];
  // A path that does not fit names no library this call could load.
  if (!BuildLibraryPath(installDir, libraryPath, kLibraryPathSize)) {
    TraceEvent("kvstore32.dll not loaded: its path is too long");
    *firstFailure = ERROR_FILENAME_EXCED_RANGE;
    return kWalkDone;
  }
  WidePath widePath;
  *firstFailure = ToWidePath(libraryPath, &widePath);
  if (*firstFailure != ERROR_SUCCESS) return kWalkDone;
  // The suite's own libraries lie beside kvstore32.dll; the host's folder
  // must not stand in for them.
  UniqueModule library(LoadLibraryFromItsFolder(widePath.get()));
  if (!library) {
    const DWORD error = GetLastError();
    // Error 126 stands both for a missing kvstore32.dll and for a missing
    // library of its own; the trace tells them apart.
    const bool present = GetFileAttributesW(widePath.get()) != INVALID_FILE_ATTRIBUTES;
    TraceEvent(!present ? "kvstore32.dll not loaded: no such file"
               : error == ERROR_MOD_NOT_FOUND
                   ? "kvstore32.dll not loaded: it is there, but a library it needs is missing"
                   : "kvstore32.dll not loaded")
        .Path("path", widePath.get())
        .Error(error);
    *firstFailure = error != ERROR_SUCCESS ? error : ERROR_MOD_NOT_FOUND;
    return kWalkDone;
  }
  TraceEvent("kvstore32.dll loaded").Module("from", library.get());
  KvStoreEntries kv;
  if (!BindKvStore(library.get(), &kv)) {
    TraceEvent("kvstore32.dll lacks one of its seven KV_ entries");
    return kEntryMissing;
  }

  int result = kWalkDone;
  kv.StartupRegistry();
  DWORD registryHandle = 0;
  if (kv.RegOpen("", &registryHandle) == 0) {
    *firstFailure = EditEveryProfile(kv, registryHandle, arguments, onFailure, hook);
    kv.RegClose(registryHandle);
  } else {
    TraceEvent("the version registry did not open (KV_RegOpen failed)");
    result = kRegistryNotOpen;
  }
  kv.ShutdownRegistry();
  return result;
}

// The walk of the exports, each original kept first while SETUPAID_JOURNAL
// is set (rollback/edit_journal.h).
template <typename Unit, typename Arguments>
int WalkKept(const Unit* installDir, const Arguments& arguments, OnFailure onFailure,
             DWORD* firstFailure) {
  EditJournal journal;
  BeginEditJournal(&journal);
  if (!journal.on) return WalkProfiles(installDir, arguments, onFailure, firstFailure);
  // Before any profile's file is held: a journal left behind may restore it.
  ClaimEditJournal(journal);
  const ProfileEditHook hook{KeepHeldProfile, AfterProfileEdit, &journal};
  return WalkProfiles(installDir, arguments, onFailure, firstFailure, &hook);
}

// Ordinal 2 and its W form: ends the host at a profile that fails.
template <typename Unit, typename Arguments>
int WalkEndingHost(const Unit* installDir, const Arguments& arguments) noexcept {
  if (!installDir) return kWalkDone;
  DWORD firstFailure = ERROR_SUCCESS;
  return RunServingWindows<Unit>(
      [&] { return WalkKept(installDir, arguments, OnFailure::kEndHost, &firstFailure); });
}

// Ordinal 15 and its W form: reports the first failure, or the loader's.
template <typename Unit, typename Arguments>
int WalkReporting(const Unit* installDir, const Arguments& arguments) noexcept {
  if (!installDir) return kWalkDone;
  DWORD firstFailure = ERROR_SUCCESS;
  const int result = RunServingWindows<Unit>(
      [&] { return WalkKept(installDir, arguments, OnFailure::kGoOn, &firstFailure); });
  return firstFailure != ERROR_SUCCESS ? ReportedResult(firstFailure) : result;
}

}  // namespace

// Follows the same path as WalkReporting but hands the hook down. It opens no TraceCall of its
// own, though the events for the library and the profiles are still traced.
int WalkProfilesWithHook(const wchar_t* installDir, const EditArgumentsW& arguments,
                         const ProfileEditHook& hook) noexcept {
  if (!installDir) return kWalkDone;
  DWORD firstFailure = ERROR_SUCCESS;
  const int result = WalkProfiles(installDir, arguments, OnFailure::kGoOn, &firstFailure, &hook);
  return firstFailure != ERROR_SUCCESS ? ReportedResult(firstFailure) : result;
}

}  // namespace setupaid

extern "C" int __stdcall UpdateUsersPrefsJsKV(const char* installDir, const char* lineKey,
                                              char* lineCondition, char* lineConditionMode,
                                              char* fileCondition, char* fileConditionMode,
                                              const char* newLine) noexcept {
  setupaid::TraceCall trace("UpdateUsersPrefsJsKV", setupaid::kWalkTraceArguments, installDir,
                            lineKey, lineCondition, lineConditionMode, fileCondition,
                            fileConditionMode, newLine);
  return trace.Result(setupaid::WalkEndingHost(
      installDir, setupaid::EditArguments{lineKey, lineCondition, lineConditionMode, fileCondition,
                                          fileConditionMode, newLine}));
}

extern "C" int __stdcall UpdateUsersPrefsJsKVW(const wchar_t* installDir, const wchar_t* lineKey,
                                               wchar_t* lineCondition, wchar_t* lineConditionMode,
                                               wchar_t* fileCondition, wchar_t* fileConditionMode,
                                               const wchar_t* newLine) noexcept {
  setupaid::TraceCall trace("UpdateUsersPrefsJsKVW", setupaid::kWalkTraceArgumentsW, installDir,
                            lineKey, lineCondition, lineConditionMode, fileCondition,
                            fileConditionMode, newLine);
  return trace.Result(setupaid::WalkEndingHost(
      installDir, setupaid::EditArgumentsW{lineKey, lineCondition, lineConditionMode, fileCondition,
                                           fileConditionMode, newLine}));
}

// Unlike UpdateUsersPrefsJsKV, goes on to the remaining profiles after a failed edit and makes its
// return value from the first failure's code.
extern "C" int __stdcall UpdateUsersPrefsJsKVResult(const char* installDir, const char* lineKey,
                                                    char* lineCondition, char* lineConditionMode,
                                                    char* fileCondition, char* fileConditionMode,
                                                    const char* newLine) noexcept {
  setupaid::TraceCall trace("UpdateUsersPrefsJsKVResult", setupaid::kWalkTraceArguments, installDir,
                            lineKey, lineCondition, lineConditionMode, fileCondition,
                            fileConditionMode, newLine);
  return trace.Result(setupaid::WalkReporting(
      installDir, setupaid::EditArguments{lineKey, lineCondition, lineConditionMode, fileCondition,
                                          fileConditionMode, newLine}));
}

// Only the caller's strings are wide here: profile locations and prefs.js paths stay ANSI inside
// the walk, as they do for the ANSI form.
extern "C" int __stdcall UpdateUsersPrefsJsKVResultW(const wchar_t* installDir,
                                                     const wchar_t* lineKey, wchar_t* lineCondition,
                                                     wchar_t* lineConditionMode,
                                                     wchar_t* fileCondition,
                                                     wchar_t* fileConditionMode,
                                                     const wchar_t* newLine) noexcept {
  setupaid::TraceCall trace("UpdateUsersPrefsJsKVResultW", setupaid::kWalkTraceArgumentsW,
                            installDir, lineKey, lineCondition, lineConditionMode, fileCondition,
                            fileConditionMode, newLine);
  return trace.Result(setupaid::WalkReporting(
      installDir, setupaid::EditArgumentsW{lineKey, lineCondition, lineConditionMode, fileCondition,
                                           fileConditionMode, newLine}));
}
