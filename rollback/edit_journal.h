// All or nothing for any installer: while the environment variable
// SETUPAID_JOURNAL names a folder, the plain exports' edits (ordinals 1, 2,
// 14 to 17, 27 and 28, the walk's edits too) first keep each original in
// the rollback journal there (journal/journal.h), and RollbackEdits and
// CommitEdits put the originals back or drop them. Unset or empty, nothing
// is kept. A call's first use of a journal that a process which no longer
// runs left behind restores that journal first (ClaimJournal).
#ifndef SETUPAID_ROLLBACK_EDIT_JOURNAL_H
#define SETUPAID_ROLLBACK_EDIT_JOURNAL_H

#include <windows.h>

#include "fileio/file_access.h"
#include "journal/journal.h"
#include "textfile/search_replace_file_line.h"

namespace setupaid {

// The journal of one export's call.
struct EditJournal {
  bool on = false;              // SETUPAID_JOURNAL names a folder
  DWORD error = ERROR_SUCCESS;  // why no edit may go on, once on
  bool claimed = false;         // made this process's (ClaimJournal)
  Journal journal;
  // The file of the current edit, by full path, and its original once kept.
  WidePath path;
  KeptOriginal kept;
  bool keptOne = false;
};

// Reads SETUPAID_JOURNAL for the call.
void BeginEditJournal(EditJournal* journal);

// Makes the journal the calling process's (restoring what a process that
// no longer runs left in it), once per call, before any file is held.
// Returns ERROR_SUCCESS or the code that refuses every edit of the call.
DWORD ClaimEditJournal(EditJournal& journal);

// The exports' edits of one file, EditTextFile with the original kept
// first while the journal is on. Returns the keep's refusal or the edit's
// code; a refused edit changes nothing.
DWORD EditTextFileKept(const char* filePath, const EditArguments& arguments) noexcept;
DWORD EditTextFileKept(const wchar_t* filePath, const EditArgumentsW& arguments) noexcept;

// The walk's hook (profiles/profile_walk.h) around each profile's edit;
// context is an EditJournal that ClaimEditJournal has claimed.
DWORD KeepHeldProfile(void* context, const char* prefsPath, Folder& folder, const wchar_t* name,
                      HANDLE file, DWORD waitedMs);
void AfterProfileEdit(void* context, const char* prefsPath, bool edited, DWORD result,
                      bool unchanged);

// RollbackEdits and CommitEdits: restores (restore) or discards the journal
// in the folder at path. Returns ERROR_SUCCESS (a journal with no record, or
// none at all, too) or the first failure's code.
DWORD PlayBackEdits(const char* path, bool restore);
DWORD PlayBackEdits(const wchar_t* path, bool restore);

}  // namespace setupaid

#endif  // SETUPAID_ROLLBACK_EDIT_JOURNAL_H
