// One editor of a file at a time, across threads and processes: every
// rewrite holds the file's edit lock from its first read to its replace, so
// that an edit made beside it is never put back without another's.
//
// The lock is a named mutex, "Global\setupaid-edit-HHHHHHHHLLLLLLLL": the
// 64-bit file index, in hex, read from the handle that the edit opens anyway.
// Every path that names the file (case, 8.3 names, \\?\, relative, '/', hard
// links) gives the same name, nothing of it is written to disk, and the
// system releases it when its holder ends, however it ends. Readers never
// take it. The application's own writes of its files know nothing of it.
//
// The name leaves out the volume serial number, whose query costs more than
// the rest of a small edit under Wine. Files on two volumes whose indexes
// agree then share a lock: an edit of one may wait for an edit of the other,
// but each editor edits only the file it holds open and has checked after
// taking the lock, so no edit is lost.
#ifndef SETUPAID_EDIT_LOCK_H
#define SETUPAID_EDIT_LOCK_H

#include <windows.h>

#include "exports/owners.h"
#include "fileio/file_access.h"
#include "fileio/folder.h"

namespace setupaid {

// What an edit knows of the file it holds open, all from its handle.
struct HeldFile {
  UniqueFile handle;  // GENERIC_READ, shared with readers only
  ULONGLONG index = 0;
  DWORD attributes = 0;
  FILETIME creationTime{};
  ULONGLONG size = 0;
};

// Opens the file `name` of folder for the edit (OpenInFolder) and becomes
// its one editor, waiting for another editor within the budget; holds that
// in *lock. The file is never held open during the wait: a held file could
// not be put in place by the editor waited for. Another editor may have put
// a new file in place meanwhile: then it opens the name again and locks that
// one. Returns ERROR_SUCCESS, ERROR_SHARING_VIOLATION when other editors
// kept the file past the budget, or the Win32 code of the open or a query.
DWORD OpenForEdit(const Folder& folder, const wchar_t* name, RetryBudget& budget,
                  UniqueOwnedMutex* lock, HeldFile* file);

}  // namespace setupaid

#endif  // SETUPAID_EDIT_LOCK_H
