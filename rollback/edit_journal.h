// All or nothing for any installer: while the environment variable
// SETUPAID_JOURNAL names a folder, the plain exports' edits (ordinals 1, 2,
// 14 to 17, 27 and 28, the walk's edits too) first keep each original in
// the rollback journal there (journal/journal.h), and RollbackEdits and
// CommitEdits put the originals back or drop them. Unset or empty, nothing
// is kept. The first keep of a process in a journal that a process which
// no longer runs left behind restores that journal first.
#ifndef SETUPAID_ROLLBACK_EDIT_JOURNAL_H
#define SETUPAID_ROLLBACK_EDIT_JOURNAL_H

#include <windows.h>

#include "fileio/file_access.h"
#include "journal/journal.h"

namespace setupaid {

// The journal of one export's call.
struct EditJournal {
  bool on = false;              // SETUPAID_JOURNAL names a folder
  DWORD error = ERROR_SUCCESS;  // why that folder cannot be named
  bool claimed = false;         // made this process's (ClaimJournal)
  Journal journal;
  // The walk's current profile: its original, when kept.
  KeptOriginal kept;
  bool keptOne = false;
  WidePath path;
};

// Reads SETUPAID_JOURNAL for the call.
void BeginEditJournal(EditJournal* journal);

// Keeps the original of the file at path (ANSI in the code page of the
// ANSI file functions, or UTF-16) before its edit, when the journal is on.
// Returns ERROR_SUCCESS, or the Win32 code that refuses the edit (the file
// then must not be edited).
DWORD KeepBeforeEdit(EditJournal& journal, const char* path);
DWORD KeepBeforeEdit(EditJournal& journal, const wchar_t* path);

// After the edit of the file kept last: drops its record when the edit left
// the file as it was.
void AfterEdit(EditJournal& journal);

// The walk's hook (profiles/profile_walk.h) around each profile's edit;
// context is the EditJournal.
DWORD KeepBeforeProfile(void* context, const char* prefsPath);
void AfterProfile(void* context, const char* prefsPath, DWORD result);

// Runs edit, a callable returning a Win32 code, on the file at path,
// keeping its original first. Returns the keep's refusal or the edit's code.
template <typename Unit, typename Edit>
DWORD EditKept(const Unit* path, Edit&& edit) {
  EditJournal journal;
  BeginEditJournal(&journal);
  DWORD error = KeepBeforeEdit(journal, path);
  if (error != ERROR_SUCCESS) return error;
  error = edit();
  AfterEdit(journal);
  return error;
}

// RollbackEdits and CommitEdits: restores (restore) or discards the journal
// in the folder at path. Returns ERROR_SUCCESS (a journal with no record, or
// none at all, too) or the first failure's code.
DWORD PlayBackEdits(const char* path, bool restore);
DWORD PlayBackEdits(const wchar_t* path, bool restore);

}  // namespace setupaid

#endif  // SETUPAID_ROLLBACK_EDIT_JOURNAL_H
