// The installer-engine entries: type-1 custom actions of Windows Installer,
// each UINT __stdcall Entry(MSIHANDLE). The two deferred edits keep every
// original in the install's journal (journal/journal.h, named by the
// install's ProductCode) before the shared edit replaces it; the rollback
// action puts the originals back, the commit action drops them.
// Each writes one line per file or profile to the install's log.
#include <windows.h>

#include "exports/setupaid.h"
#include "msi/custom_action_data.h"
#include "journal/journal.h"
#include "msi/msi_api.h"
#include "profiles/profile_walk.h"
#include "textfile/search_replace_file_line.h"
#include "trace/trace.h"

namespace setupaid {

namespace {

// What a failed action returns, so that the engine rolls the install back.
constexpr UINT kInstallFailure = ERROR_INSTALL_FAILURE;

// One entry's call: the engine's functions, its install and its journal.
struct Action {
  const wchar_t* name = nullptr;
  MsiApi api;
  MsiHandle install = 0;
  Journal journal;
  bool failed = false;
  // CustomActionData as read before the call's trace began, or its error.
  UniqueHeap data;
  DWORD dataError = ERROR_SUCCESS;
};

// A log line built in a heap block, cut short rather than overrun.
struct Line {
  UniqueHeap block;
  size_t room = 0;
  size_t length = 0;
  wchar_t* text() const { return static_cast<wchar_t*>(block.get()); }

  explicit Line(size_t units) {
    *block.put() = HeapAlloc(GetProcessHeap(), 0, units * sizeof(wchar_t));
    if (block) {
      room = units;
      text()[0] = L'\0';
    }
  }
  Line& operator<<(const wchar_t* part) {
    while (block && *part && length + 1 < room) text()[length++] = *part++;
    if (block) text()[length] = L'\0';
    return *this;
  }
  Line& operator<<(DWORD number) {
    wchar_t digits[11];
    int at = 10;
    digits[at] = L'\0';
    do {
      digits[--at] = static_cast<wchar_t>(L'0' + number % 10);
      number /= 10;
    } while (number);
    return *this << (digits + at);
  }
};

// "setupaid <entry>: <subject>: <what>[, error N][, waited N ms for the
// file]" in the install's log.
void Report(const Action& action, const wchar_t* subject, const wchar_t* what, DWORD error = 0,
            DWORD waitedMs = 0) {
  Line line(lstrlenW(subject) + lstrlenW(what) + 128);
  line << L"setupaid " << action.name << L": " << subject << L": " << what;
  if (error != ERROR_SUCCESS) line << L", error " << error;
  if (waitedMs) line << L", waited " << waitedMs << L" ms for the file";
  if (line.block) LogLine(action.api, action.install, line.text());
  // The same line in the trace, when one is on.
  TraceEvent event("msi log");
  if (event) {
    event.Path("file", subject).Text("outcome", what);
    if (error != ERROR_SUCCESS) event.Error(error);
    if (waitedMs) event.Ms("waited", waitedMs);
  }
}

// Binds msi.dll; false when the entry cannot talk to the engine at all.
bool Begin(Action& action, const wchar_t* name, MsiHandle install) {
  action.name = name;
  action.install = install;
  return BindMsi(&action.api);
}

// The seven fields of the action's CustomActionData, split in place. Logs
// and returns false when it could not be read or its fields are not seven.
bool ReadData(Action& action, wchar_t* fields[kCustomActionFields]) {
  const DWORD error = action.dataError;
  UniqueHeap* data = &action.data;
  if (error != ERROR_SUCCESS) {
    Report(action, L"CustomActionData", L"cannot be read, nothing changed", error);
    return false;
  }
  char16_t* units[kCustomActionFields];
  const size_t count = SplitCustomActionData(static_cast<char16_t*>(data->get()), units);
  if (static_cast<const wchar_t*>(data->get())[0] == L'\0') {
    Report(action, L"CustomActionData",
           L"is empty, not the seven arguments separated by six tabs, nothing changed");
    return false;
  }
  if (count != kCustomActionFields) {
    Line what(160);
    what << L"has " << static_cast<DWORD>(count)
         << L" fields, not 7 (the seven arguments separated by six tabs), nothing changed";
    Report(action, L"CustomActionData", what.block ? what.text() : L"is malformed");
    return false;
  }
  for (size_t i = 0; i < kCustomActionFields; ++i) fields[i] = reinterpret_cast<wchar_t*>(units[i]);
  return true;
}

// A GUID in braces: what a ProductCode is, and nothing that could step out
// of the journal's folder.
bool IsBracedGuid(const wchar_t* text) {
  static const char kShape[] = "{hhhhhhhh-hhhh-hhhh-hhhh-hhhhhhhhhhhh}";
  for (size_t i = 0; i < sizeof kShape - 1; ++i) {
    const wchar_t c = text[i];
    if (kShape[i] == 'h') {
      if (!((c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'F') || (c >= L'a' && c <= L'f'))) {
        return false;
      }
    } else if (c != static_cast<wchar_t>(kShape[i])) {
      return false;
    }
  }
  return text[sizeof kShape - 1] == L'\0';
}

// Names the install's journal after its ProductCode, which deferred,
// rollback and commit actions can all read.
bool FindJournalOrReport(Action& action) {
  UniqueHeap productCode;
  DWORD error = ReadProperty(action.api, action.install, L"ProductCode", &productCode);
  if (error == ERROR_SUCCESS) {
    const wchar_t* code = static_cast<const wchar_t*>(productCode.get());
    error = IsBracedGuid(code) ? NameJournal(code, &action.journal) : ERROR_INVALID_DATA;
  }
  if (error != ERROR_SUCCESS) Report(action, L"ProductCode", L"no journal for it", error);
  return error == ERROR_SUCCESS;
}

// One file's keep, from inside its edit: the edit calls back once it holds
// the file, and the original is kept through that handle.
struct Keeping {
  Action* action = nullptr;
  const wchar_t* path = nullptr;  // as the record keeps it
  KeptOriginal kept;
  bool held = false;  // the edit held the file
  DWORD keepError = ERROR_SUCCESS;
  DWORD waitedMs = 0;  // for another program's hold on the file
};

DWORD Keep(Keeping& keeping, Folder& folder, HANDLE file, DWORD waitedMs) {
  keeping.held = true;
  keeping.waitedMs = waitedMs;
  keeping.keepError =
      KeepOriginal(keeping.action->journal, keeping.path, folder, file, &keeping.kept);
  return keeping.keepError;
}

DWORD KeepHeld(void* context, Folder& folder, const wchar_t*, HANDLE file, DWORD waitedMs) {
  return Keep(*static_cast<Keeping*>(context), folder, file, waitedMs);
}

// Logs what became of the file after its edit, and drops the record of a
// file that the edit left as it was (the edit changes nothing when it
// fails).
void Finish(Keeping& keeping, DWORD error, bool unchanged) {
  Action& action = *keeping.action;
  const wchar_t* path = keeping.path;
  if (!keeping.held) {
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      Report(action, path, L"missing", error);
    } else {
      Report(action, path, L"failed, unchanged", error);
    }
    return;
  }
  if (keeping.keepError != ERROR_SUCCESS) {
    Report(action, path, L"failed to keep its original, not edited", keeping.keepError,
           keeping.waitedMs);
    return;
  }
  const bool changed =
      error == ERROR_SUCCESS && !unchanged && !SameAsKept(action.journal, path, keeping.kept);
  if (!changed) DropKept(action.journal, keeping.kept);
  if (error != ERROR_SUCCESS) {
    Report(action, path, L"failed, unchanged", error, keeping.waitedMs);
  } else {
    Report(action, path, changed ? L"edited" : L"unchanged", ERROR_SUCCESS, keeping.waitedMs);
  }
}

// The walk's hook: the original of each prefs.js is kept inside its edit,
// and each profile logged after it.
struct WalkContext {
  Action* action;
  Keeping keeping;
  DWORD profiles = 0;  // the profiles the walk found, with or without prefs.js
  WidePath widePath;
};

// The walk's ANSI path for the wide file functions, as the edit takes it.
const wchar_t* Widen(WalkContext& walk, const char* path) {
  return ToWidePath(path, &walk.widePath) == ERROR_SUCCESS ? walk.widePath.get() : nullptr;
}

DWORD HeldProfile(void* context, const char* prefsPath, Folder& folder, const wchar_t*, HANDLE file,
                  DWORD waitedMs) {
  WalkContext& walk = *static_cast<WalkContext*>(context);
  walk.keeping.path = Widen(walk, prefsPath);
  if (!walk.keeping.path) return ERROR_NO_UNICODE_TRANSLATION;
  return Keep(walk.keeping, folder, file, waitedMs);
}

void AfterProfile(void* context, const char* prefsPath, bool edited, DWORD result, bool unchanged) {
  WalkContext& walk = *static_cast<WalkContext*>(context);
  Action& action = *walk.action;
  const wchar_t* path = Widen(walk, prefsPath);
  if (!path) path = L"(a prefs.js path)";
  ++walk.profiles;
  if (!edited) {
    // No prefs.js in that profile: nothing to do, and no failure.
    Report(action, path, L"missing");
    return;
  }
  if (result != ERROR_SUCCESS) action.failed = true;
  walk.keeping.path = path;
  Finish(walk.keeping, result, unchanged);
  walk.keeping.held = false;
  walk.keeping.keepError = ERROR_SUCCESS;
  walk.keeping.waitedMs = 0;
}

UINT SearchReplaceAction(Action& action) noexcept {
  wchar_t* f[kCustomActionFields];
  if (!ReadData(action, f) || !FindJournalOrReport(action)) return kInstallFailure;
  Keeping keeping;
  keeping.action = &action;
  keeping.path = f[0];
  const HeldFileHook hook{KeepHeld, &keeping};
  bool unchanged = false;
  const DWORD error =
      EditTextFile(static_cast<const wchar_t*>(f[0]),
                   EditArgumentsW{f[1], f[2], f[3], f[4], f[5], f[6]}, &unchanged, &hook);
  Finish(keeping, error, unchanged);
  return error == ERROR_SUCCESS ? ERROR_SUCCESS : kInstallFailure;
}

UINT ProfileWalkAction(Action& action) noexcept {
  wchar_t* f[kCustomActionFields];
  if (!ReadData(action, f) || !FindJournalOrReport(action)) return kInstallFailure;
  WalkContext walk;
  walk.action = &action;
  walk.keeping.action = &action;
  const ProfileEditHook hook{HeldProfile, AfterProfile, &walk};
  const int result =
      WalkProfilesWithHook(f[0], EditArgumentsW{f[1], f[2], f[3], f[4], f[5], f[6]}, hook);
  if (result == 1) {
    Report(action, f[0], L"kvstore32.dll lacks an entry, no profile edited");
    return kInstallFailure;
  }
  if (result == 2) {
    Report(action, f[0], L"the version registry did not open, no profile edited");
    return kInstallFailure;
  }
  if (result < 0 && !action.failed) {
    // Not a profile's failure: kvstore32.dll could not be loaded.
    Report(action, f[0], L"kvstore32.dll cannot be loaded, no profile edited",
           static_cast<DWORD>(result) & 0xFFFF);
  }
  if (result == 0 && walk.profiles == 0) {
    // Else a walk that found nothing to do would leave no line at all.
    Report(action, f[0], L"no profiles: the version registry lists none, nothing edited");
  }
  return result == 0 && !action.failed ? ERROR_SUCCESS : kInstallFailure;
}

void ReportRecord(void* context, const wchar_t* filePath, JournalOutcome outcome, DWORD error) {
  Action& action = *static_cast<Action*>(context);
  if (outcome == JournalOutcome::kUnusable) {
    WidePath folder;
    const bool named = JournalPath(action.journal, &folder) == ERROR_SUCCESS;
    Report(action, named ? folder.get() : L"(the journal)",
           L"not used: not a folder of SYSTEM or the Administrators alone", error);
    return;
  }
  const wchar_t* subject = filePath ? filePath : L"(an unreadable record)";
  switch (outcome) {
    case JournalOutcome::kRestored:
      Report(action, subject, L"restored");
      break;
    case JournalOutcome::kDiscarded:
      Report(action, subject, L"discarded");
      break;
    case JournalOutcome::kGone:
      Report(action, subject, L"gone");
      break;
    case JournalOutcome::kRefused:
      Report(action, subject, L"refused, not in the folder it was kept from", error);
      break;
    default:
      Report(action, subject, L"failed", error);
      break;
  }
}

UINT JournalAction(Action& action, bool restore) noexcept {
  if (!FindJournalOrReport(action)) return kInstallFailure;
  const DWORD error = restore ? RestoreJournal(action.journal, ReportRecord, &action)
                              : DiscardJournal(action.journal, ReportRecord, &action);
  return error == ERROR_SUCCESS ? ERROR_SUCCESS : kInstallFailure;
}

UINT RollbackAction(Action& action) noexcept { return JournalAction(action, true); }
UINT CommitAction(Action& action) noexcept { return JournalAction(action, false); }

// Runs one entry: binds msi.dll and reads CustomActionData before the call
// is traced, so that the call line shows the data the action was given.
UINT RunEntry(const char* traceName, const wchar_t* name, MsiHandle install,
              UINT (*body)(Action&)) noexcept {
  Action action;
  const bool bound = Begin(action, name, install);
  if (bound) {
    action.dataError = ReadProperty(action.api, install, L"CustomActionData", &action.data);
  }
  const wchar_t* data = bound && action.dataError == ERROR_SUCCESS && action.data
                            ? static_cast<const wchar_t*>(action.data.get())
                            : L"";
  TraceCall trace(traceName, "T:CustomActionData", data);
  return static_cast<UINT>(trace.Result(static_cast<long>(bound ? body(action) : kInstallFailure)));
}

}  // namespace

}  // namespace setupaid

extern "C" UINT __stdcall MsiSearchReplaceFileLine(unsigned long install) noexcept {
  return setupaid::RunEntry("MsiSearchReplaceFileLine", L"MsiSearchReplaceFileLine", install,
                            setupaid::SearchReplaceAction);
}

extern "C" UINT __stdcall MsiUpdateUsersPrefsJsKV(unsigned long install) noexcept {
  return setupaid::RunEntry("MsiUpdateUsersPrefsJsKV", L"MsiUpdateUsersPrefsJsKV", install,
                            setupaid::ProfileWalkAction);
}

extern "C" UINT __stdcall MsiRollbackEdits(unsigned long install) noexcept {
  return setupaid::RunEntry("MsiRollbackEdits", L"MsiRollbackEdits", install,
                            setupaid::RollbackAction);
}

extern "C" UINT __stdcall MsiCommitEdits(unsigned long install) noexcept {
  return setupaid::RunEntry("MsiCommitEdits", L"MsiCommitEdits", install, setupaid::CommitAction);
}
