#include "rollback/edit_journal.h"

#include "trace/trace.h"

namespace setupaid {

namespace {

constexpr DWORD kWidePathUnits = kLongPathSize;

// The trace of one record played back, or of a journal that is not used.
void TraceRecord(void* /*context*/, const wchar_t* filePath, JournalOutcome outcome, DWORD error) {
  static const char* const kEvents[] = {
      "journal: restored", "journal: discarded", "journal: gone, dropped",
      "journal: refused, not in the folder it was kept from", "journal: failed",
      "journal: not used"};
  TraceEvent event(kEvents[static_cast<int>(outcome)]);
  if (filePath) event.Path("file", filePath);
  if (error != ERROR_SUCCESS) event.Error(error);
}

// The full form of path, in *full: a record names its file whatever the
// current folder of the rollback.
DWORD FullPath(const wchar_t* path, WidePath* full) {
  *full->block.put() = HeapAlloc(GetProcessHeap(), 0, kWidePathUnits * sizeof(wchar_t));
  if (!full->block) return ERROR_NOT_ENOUGH_MEMORY;
  const DWORD units = GetFullPathNameW(path, kWidePathUnits, full->text(), nullptr);
  if (units == 0) return GetLastError();
  return units < kWidePathUnits ? ERROR_SUCCESS : ERROR_FILENAME_EXCED_RANGE;
}

DWORD KeepWide(EditJournal& journal, const wchar_t* path) {
  if (journal.error != ERROR_SUCCESS) return journal.error;
  DWORD error = FullPath(path, &journal.path);
  if (error != ERROR_SUCCESS) return error;
  if (!journal.claimed) {
    bool replayed = false;
    error = ClaimJournal(journal.journal, TraceRecord, nullptr, &replayed);
    if (error != ERROR_SUCCESS) {
      TraceEvent("journal: cannot be used, file not edited")
          .Path("journal", journal.journal.at.get())
          .Error(error);
      return error;
    }
    if (replayed) {
      TraceEvent("journal: a process that no longer runs left it; restored first")
          .Path("journal", journal.journal.at.get());
    }
    journal.claimed = true;
  }
  error = KeepOriginal(journal.journal, journal.path.get(), &journal.kept);
  if (error == ERROR_SUCCESS) {
    journal.keptOne = true;
    TraceEvent("journal: kept")
        .Path("file", journal.path.get())
        .Path("record", reinterpret_cast<const wchar_t*>(journal.kept.record));
  } else if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
    TraceEvent("journal: original not kept, file not edited")
        .Path("file", journal.path.get())
        .Error(error);
  }
  return error;
}

template <typename Unit>
DWORD PlayBack(const Unit* path, bool restore) {
  if (!path) return ERROR_INVALID_PARAMETER;
  WidePath wide;
  DWORD error = ToWidePath(path, &wide);
  if (error != ERROR_SUCCESS) return error;
  Journal journal;
  error = NameJournalFolder(wide.get(), &journal);
  if (error != ERROR_SUCCESS) return error;
  return restore ? RestoreJournal(journal, TraceRecord, nullptr)
                 : DiscardJournal(journal, TraceRecord, nullptr);
}

}  // namespace

void BeginEditJournal(EditJournal* journal) {
  WidePath value;
  *value.block.put() = HeapAlloc(GetProcessHeap(), 0, kWidePathUnits * sizeof(wchar_t));
  if (!value.block) {
    // Whether it is set cannot be told: no edit goes on unkept.
    journal->on = true;
    journal->error = ERROR_NOT_ENOUGH_MEMORY;
    return;
  }
  const DWORD units = GetEnvironmentVariableW(L"SETUPAID_JOURNAL", value.text(), kWidePathUnits);
  if (units == 0 || units >= kWidePathUnits) {
    journal->on = units != 0;
    journal->error = units ? ERROR_FILENAME_EXCED_RANGE : ERROR_SUCCESS;
    return;
  }
  journal->on = true;
  journal->error = NameJournalFolder(value.get(), &journal->journal);
  if (journal->error != ERROR_SUCCESS) {
    TraceEvent("journal: SETUPAID_JOURNAL names no folder, file not edited")
        .Path("journal", value.get())
        .Error(journal->error);
  }
}

DWORD KeepBeforeEdit(EditJournal& journal, const wchar_t* path) {
  journal.keptOne = false;
  if (!journal.on) return ERROR_SUCCESS;
  WidePath wide;
  const DWORD error = ToWidePath(path, &wide);
  return error == ERROR_SUCCESS ? KeepWide(journal, wide.get()) : error;
}

DWORD KeepBeforeEdit(EditJournal& journal, const char* path) {
  journal.keptOne = false;
  if (!journal.on) return ERROR_SUCCESS;
  WidePath wide;
  const DWORD error = ToWidePath(path, &wide);
  return error == ERROR_SUCCESS ? KeepWide(journal, wide.get()) : error;
}

void AfterEdit(EditJournal& journal) {
  if (!journal.keptOne) return;
  journal.keptOne = false;
  if (ChangedSinceKept(journal.journal, journal.path.get(), journal.kept)) return;
  DropKept(journal.journal, journal.kept);
  TraceEvent("journal: dropped, the edit left the file as it was")
      .Path("file", journal.path.get());
}

DWORD KeepBeforeProfile(void* context, const char* prefsPath) {
  return KeepBeforeEdit(*static_cast<EditJournal*>(context), prefsPath);
}

void AfterProfile(void* context, const char* /*prefsPath*/, DWORD /*result*/) {
  AfterEdit(*static_cast<EditJournal*>(context));
}

DWORD PlayBackEdits(const char* path, bool restore) { return PlayBack(path, restore); }
DWORD PlayBackEdits(const wchar_t* path, bool restore) { return PlayBack(path, restore); }

}  // namespace setupaid
