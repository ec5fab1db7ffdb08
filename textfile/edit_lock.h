// One editor of a file at a time, across threads and processes: every
// rewrite holds the file's edit lock from its first read to its replace, so
// that an edit made beside it is never put back without another's.
//
// The lock is a named mutex, "Global\setupaid-edit-VVVVVVVV-HHHHHHHHLLLLLLLL":
// the volume serial number and the 64-bit file index, in hex. Every path that
// names the file (case, 8.3 names, \\?\, relative, '/', hard links) gives the
// same name, nothing of it is written to disk, and the system releases it
// when its holder ends, however it ends. Readers never take it. The
// application's own writes of its files know nothing of it.
#ifndef SETUPAID_EDIT_LOCK_H
#define SETUPAID_EDIT_LOCK_H

#include <windows.h>

#include "exports/owners.h"
#include "textfile/file_access.h"

namespace setupaid {

// Which file a path or handle names: the same for every name of the file.
// A rewrite puts a new file in place, with an identity of its own.
struct FileIdentity {
  DWORD volume = 0;
  DWORD indexHigh = 0;
  DWORD indexLow = 0;
};

FileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& info);
bool operator==(const FileIdentity& a, const FileIdentity& b);

// Waits, within the budget, to be the one editor of the file that path names
// now, and holds that in *lock; *identity says which file that is. Another
// editor may put a new file in place before the wait ends, so a caller that
// opens path then checks that it opened the file it locked. Returns
// ERROR_SUCCESS, ERROR_SHARING_VIOLATION when other editors kept the file
// past the budget, or the Win32 code of the path's open.
DWORD LockForEdit(const wchar_t* path, RetryBudget& budget, FileIdentity* identity,
                  UniqueOwnedMutex* lock);

}  // namespace setupaid

#endif  // SETUPAID_EDIT_LOCK_H
