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

// The exports' edit of one file while the journal is on: BeginKeptEdit
// before it (the file's full path for its record, the journal claimed;
// returns ERROR_SUCCESS or the code that refuses the edit, which then
// changes nothing), KeepHeldFile as the edit's hook once the file is held
// (context: the EditJournal), AfterKeptEdit with the edit's code after it.
DWORD BeginKeptEdit(EditJournal& journal, const char* filePath);
DWORD BeginKeptEdit(EditJournal& journal, const wchar_t* filePath);
DWORD KeepHeldFile(void* context, Folder& folder, const wchar_t* name, HANDLE file, DWORD waitedMs);
void AfterKeptEdit(EditJournal& journal, DWORD error, bool unchanged);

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
