#include "rollback/edit_journal.h"

#include "trace/trace.h"

namespace setupaid {

namespace {

// The trace of one record played back, or of a journal that is not used.
void TraceRecord(void* /*context*/, const wchar_t* filePath, JournalOutcome outcome, DWORD error) {
  static const char* const kEvents[] = {
      "journal: restored",      "journal: discarded",
      "journal: gone, dropped", "journal: refused, not in the folder it was kept from",
      "journal: failed",        "journal: not used"};
  TraceEvent event(kEvents[static_cast<int>(outcome)]);
  if (filePath) event.Path("file", filePath);
  if (error != ERROR_SUCCESS) event.Error(error);
}

// Keeps the original of the file the edit holds, through its handle.
DWORD Keep(EditJournal& journal, Folder& folder, HANDLE file) {
  if (journal.error != ERROR_SUCCESS) return journal.error;
  const DWORD error =
      KeepOriginal(journal.journal, journal.path.get(), folder, file, &journal.kept);
  if (error == ERROR_SUCCESS) {
    journal.keptOne = true;
    TraceEvent("journal: kept")
        .Path("file", journal.path.get())
        .Path("record", reinterpret_cast<const wchar_t*>(journal.kept.record));
  } else {
    TraceEvent("journal: original not kept, file not edited")
        .Path("file", journal.path.get())
        .Error(error);
  }
  return error;
}

DWORD KeepHeld(void* context, Folder& folder, const wchar_t* /*name*/, HANDLE file,
               DWORD /*waitedMs*/) {
  return Keep(*static_cast<EditJournal*>(context), folder, file);
}

// After the edit of the file kept last: drops its record when the edit left
// the file as it was (a failed edit changes nothing).
void AfterEdit(EditJournal& journal, DWORD error, bool unchanged) {
  if (!journal.keptOne) return;
  journal.keptOne = false;
  if (error == ERROR_SUCCESS && !unchanged &&
      !SameAsKept(journal.journal, journal.path.get(), journal.kept)) {
    return;
  }
  DropKept(journal.journal, journal.kept);
  TraceEvent("journal: dropped, the edit left the file as it was").Path("file", journal.path.get());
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
  // Unset is the common case: asked for with no buffer, it costs nothing.
  SetLastError(ERROR_SUCCESS);
  const DWORD needed = GetEnvironmentVariableW(L"SETUPAID_JOURNAL", nullptr, 0);
  if (needed <= 1) return;  // unset, or empty
  journal->on = true;
  WidePath value;
  *value.block.put() = HeapAlloc(GetProcessHeap(), 0, needed * sizeof(wchar_t));
  if (!value.block) {
    journal->error = ERROR_NOT_ENOUGH_MEMORY;
    return;
  }
  const DWORD units = GetEnvironmentVariableW(L"SETUPAID_JOURNAL", value.text(), needed);
  if (units == 0 || units >= needed) {
    journal->error = ERROR_ENVVAR_NOT_FOUND;
    return;
  }
  journal->error = NameJournalFolder(value.get(), &journal->journal);
  if (journal->error != ERROR_SUCCESS) {
    TraceEvent("journal: SETUPAID_JOURNAL names no folder, nothing edited")
        .Path("journal", value.get())
        .Error(journal->error);
  }
}

DWORD ClaimEditJournal(EditJournal& journal) {
  if (journal.error != ERROR_SUCCESS || journal.claimed) return journal.error;
  bool replayed = false;
  journal.error = ClaimJournal(journal.journal, TraceRecord, nullptr, &replayed);
  if (journal.error != ERROR_SUCCESS) {
    TraceEvent("journal: cannot be used, nothing edited")
        .Path("journal", journal.journal.at.get())
        .Error(journal.error);
    return journal.error;
  }
  if (replayed) {
    TraceEvent("journal: left by a process that no longer runs, restored first")
        .Path("journal", journal.journal.at.get());
  }
  journal.claimed = true;
  return ERROR_SUCCESS;
}

DWORD BeginKeptEdit(EditJournal& journal, const char* filePath) {
  const DWORD error = ToFullWidePath(filePath, &journal.path);
  return error == ERROR_SUCCESS ? ClaimEditJournal(journal) : error;
}

DWORD BeginKeptEdit(EditJournal& journal, const wchar_t* filePath) {
  const DWORD error = ToFullWidePath(filePath, &journal.path);
  return error == ERROR_SUCCESS ? ClaimEditJournal(journal) : error;
}

DWORD KeepHeldFile(void* context, Folder& folder, const wchar_t* name, HANDLE file,
                   DWORD waitedMs) {
  return KeepHeld(context, folder, name, file, waitedMs);
}

void AfterKeptEdit(EditJournal& journal, DWORD error, bool unchanged) {
  AfterEdit(journal, error, unchanged);
}

DWORD KeepHeldProfile(void* context, const char* prefsPath, Folder& folder, const wchar_t* name,
                      HANDLE file, DWORD waitedMs) {
  EditJournal& journal = *static_cast<EditJournal*>(context);
  journal.keptOne = false;
  if (journal.error != ERROR_SUCCESS) return journal.error;
  const DWORD error = ToFullWidePath(prefsPath, &journal.path);
  return error == ERROR_SUCCESS ? KeepHeld(context, folder, name, file, waitedMs) : error;
}

void AfterProfileEdit(void* context, const char* /*prefsPath*/, bool /*edited*/, DWORD result,
                      bool unchanged) {
  AfterEdit(*static_cast<EditJournal*>(context), result, unchanged);
}

DWORD PlayBackEdits(const char* path, bool restore) { return PlayBack(path, restore); }
DWORD PlayBackEdits(const wchar_t* path, bool restore) { return PlayBack(path, restore); }

}  // namespace setupaid
