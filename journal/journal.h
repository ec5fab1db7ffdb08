// The rollback journal: before an edit replaces a file, the file's bytes,
// DACL and attributes are kept in a record of their own, flushed, so that a
// rollback can put the file back byte for byte after any failure, a killed
// process included. Keep, restore newest first, discard; any host that
// edits files as part of a larger change that may fail can use it.
//
// Each journal keeps its records in
// <ProgramData>\setupaid\rollback\<name>\. The two folders above the
// journal's own are made once and stay; only a journal's own folder comes
// and goes. Every level is opened by handle relative to the one above it,
// and is used only when it is a folder of its own there (no link, no
// junction, no mount point), owned by SYSTEM or the Administrators (or the
// guarded caller itself) and changeable by no one else. The folders are made
// with a protected DACL of SYSTEM and the Administrators alone: the records
// are copies of users' files, and a rollback may run as SYSTEM. A guarded
// caller (elevated, or LocalSystem) that meets a level that fails this moves
// it aside and makes a fresh one, so that no user can stop it; any other
// caller fails, changing nothing.
//
// A record also holds the identity and final path of the folder the file
// was kept from. A restore writes only into that folder, through its handle:
// a record whose folder is another now (swapped, or redirected) is refused
// and dropped, and one whose folder or file is gone (the package's own file,
// removed by the install's rollback) is dropped as gone.
#ifndef SETUPAID_JOURNAL_JOURNAL_H
#define SETUPAID_JOURNAL_JOURNAL_H

#include <windows.h>

#include "fileio/file_access.h"
#include "fileio/folder.h"
#include "journal/journal_record.h"

namespace setupaid {

// A journal by name, or in a folder that the caller names, opened on its
// first use.
constexpr size_t kJournalNameSize = 64;
struct Journal {
  wchar_t name[kJournalNameSize] = {};
  WidePath at;    // the caller's folder (NameJournalFolder), else none
  Folder folder;  // its own folder, once open
  bool open = false;
};

// Names the journal: one plain folder name of letters, digits, braces,
// hyphens and underscores (an install's ProductCode), of at most 63
// characters. Opens nothing. Returns ERROR_SUCCESS or ERROR_INVALID_NAME.
DWORD NameJournal(const wchar_t* name, Journal* journal);

// Names the journal by the full path of a folder of the caller's choosing,
// in place of one under ProgramData. Only the folder itself is made, when
// missing (its parent must exist), with a protected DACL of the caller,
// SYSTEM and the Administrators alone. It is used only when it is a folder
// of its own there (no link), owned by SYSTEM, the Administrators or the
// caller, and changeable by no one else; one that fails this is never moved
// aside: every use fails with ERROR_DIRECTORY (not a folder),
// ERROR_REPARSE_POINT_ENCOUNTERED (a link), ERROR_INVALID_OWNER (another
// owner) or ERROR_ACCESS_DENIED (others may change it). Opens nothing here.
// Returns ERROR_SUCCESS or a Win32 code (ERROR_INVALID_NAME for an empty
// path).
DWORD NameJournalFolder(const wchar_t* path, Journal* journal);

// The full path of the journal's folder, for a log line; creates nothing.
// Returns ERROR_SUCCESS or a Win32 code.
DWORD JournalPath(const Journal& journal, WidePath* path);

// What KeepOriginal kept of one file.
struct KeptOriginal {
  wchar_t record[kRecordNameUnits] = {};
};

// Keeps the original of the file `name` of folder, open as original (for
// reading, READ_CONTROL included: the handle that the edit then replaces),
// in a new record of the journal, whose folders are made if need be,
// written and flushed before this returns; path is the file's path as the
// caller gave it, which the restore opens again. Returns ERROR_SUCCESS or a
// Win32 code, with no record left.
DWORD KeepOriginal(Journal& journal, const wchar_t* path, Folder& folder, HANDLE original,
                   KeptOriginal* kept);

// Whether the file at path holds exactly what was kept, with the same
// attributes: an edit that dropped a line and appended the same one again
// gave a new file of the same bytes, which changed nothing. A file that
// cannot be read counts as changed.
bool SameAsKept(const Journal& journal, const wchar_t* path, const KeptOriginal& kept);

// Deletes the record of a file that the edit left as it was.
void DropKept(const Journal& journal, const KeptOriginal& kept);

// What became of one record.
enum class JournalOutcome {
  kRestored,   // its file is back
  kDiscarded,  // a commit dropped it
  kGone,       // its file or folder no longer exists: dropped
  kRefused,    // its folder is not the one it was kept from: dropped
  kFailed,     // the error says why; a record that could not be restored stays
  kUnusable,   // the journal's own folders fail their check (filePath null)
};

// Called once per record with the file's path (null when the record is
// unreadable), the outcome and the Win32 code of a failure or refusal.
typedef void (*JournalReport)(void* context, const wchar_t* filePath, JournalOutcome outcome,
                              DWORD error);

// Puts back every file that the journal's records hold, newest record
// first, with its bytes, DACL and attributes, deleting each record once its
// file is back (or gone, or refused); then removes the journal's folder when
// it is empty. Returns ERROR_SUCCESS or the first failure's code (a refusal
// is one; a file that is gone is not).
DWORD RestoreJournal(Journal& journal, JournalReport report, void* context);

// Deletes every record of the journal and its folder. Returns ERROR_SUCCESS
// or the first failure's code.
DWORD DiscardJournal(Journal& journal, JournalReport report, void* context);

// Makes the journal the calling process's before it keeps anything, opening
// (and making) its folder: when its records are of a process that no longer
// runs (an installer killed or ended without a commit or rollback), or of
// none that it names, they are first restored as RestoreJournal does, so
// that the new keeps start from the files as they were before. Records of
// another process that still runs are left to it. *replayed tells whether a
// restore ran. Returns ERROR_SUCCESS or the first failure's code; the
// journal is not the caller's on failure.
DWORD ClaimJournal(Journal& journal, JournalReport report, void* context, bool* replayed);

}  // namespace setupaid

#endif  // SETUPAID_JOURNAL_JOURNAL_H
