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
#include "fileio/file_access.h"

namespace setupaid {

// Becomes the one editor of the file that path names, which `looked`
// describes (ReadInformation), waiting for another editor within the
// budget, and holds that in *lock; then opens it for the edit (GENERIC_READ,
// shared with readers only). Another editor may have put a new file in place
// meanwhile: then it looks again and locks that one. *info describes the
// file opened. Returns ERROR_SUCCESS, ERROR_SHARING_VIOLATION when other
// editors kept the file past the budget, or the Win32 code of a look or the
// open.
DWORD OpenForEdit(const wchar_t* path, const BY_HANDLE_FILE_INFORMATION& looked,
                  RetryBudget& budget, UniqueOwnedMutex* lock, UniqueFile* original,
                  BY_HANDLE_FILE_INFORMATION* info);

}  // namespace setupaid

#endif  // SETUPAID_EDIT_LOCK_H
