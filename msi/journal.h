// The rollback journal of the installer-engine entries: before an edit
// replaces a file, the file's bytes, DACL and attributes are kept in a
// record of their own, flushed, so that a rollback can put the file back
// byte for byte after any failure, a killed process included.
//
// Each install keeps its records in
// <ProgramData>\setupaid\rollback\<ProductCode>\, folders whose DACL grants
// access to SYSTEM and the Administrators alone (not inherited from above):
// the records are copies of users' files. Records are numbered in the order
// kept. A commit deletes them, a rollback restores them newest first; either
// then removes the folders that it leaves empty.
#ifndef SETUPAID_MSI_JOURNAL_H
#define SETUPAID_MSI_JOURNAL_H

#include <windows.h>

#include "exports/owners.h"
#include "fileio/file_access.h"
#include "msi/msi_api.h"

namespace setupaid {

// The folder of the current install's records, from its ProductCode (which
// deferred, rollback and commit actions can all read). Creates nothing.
// Returns ERROR_SUCCESS, the engine's code, or ERROR_INVALID_DATA for a
// ProductCode that is no GUID in braces.
DWORD FindJournal(const MsiApi& api, MsiHandle install, WidePath* folder);

// What KeepOriginal kept of one file, for the look after its edit.
struct KeptOriginal {
  WidePath record;
  BY_HANDLE_FILE_INFORMATION before{};
  DWORD waitedMs = 0;  // for another program's hold on the file
};

// Keeps the original of the file at path in a new record of folder, made if
// need be, written and flushed before this returns. Waits up to 5 s for a
// file that another program holds. Returns ERROR_SUCCESS or a Win32 code
// (ERROR_FILE_NOT_FOUND for a missing file), with no record left.
DWORD KeepOriginal(const WidePath& folder, const wchar_t* path, KeptOriginal* kept);

// Whether the file at path is another file, or was written, since it was
// kept. A file that cannot be looked at counts as changed.
bool ChangedSinceKept(const wchar_t* path, const KeptOriginal& kept);

// Deletes the record of a file that the edit left as it was.
void DropKept(const KeptOriginal& kept);

// Called once per record with the file's path (null when the record is
// unreadable) and ERROR_SUCCESS or the Win32 code of its failure.
typedef void (*JournalReport)(void* context, const wchar_t* filePath, DWORD error);

// Puts back every file that folder's records hold, newest record first,
// with its bytes, DACL and attributes, deleting each record once its file
// is back; then removes the folders left empty. A record that cannot be
// restored stays. Returns ERROR_SUCCESS or the first failure's code.
DWORD RestoreJournal(const WidePath& folder, JournalReport report, void* context);

// Deletes every record of folder and the folders left empty. Returns
// ERROR_SUCCESS or the first failure's code.
DWORD DiscardJournal(const WidePath& folder, JournalReport report, void* context);

}  // namespace setupaid

#endif  // SETUPAID_MSI_JOURNAL_H
