// The Win32 side of the link rule (guard/link_rule.h): who the caller is,
// who could have changed a folder, and opens relative to a folder's handle
// that notice a redirection. Below the trace and the file layer, which both
// open what a caller names in folders that others may control.
//
// Under Wine a Unix symbolic link stands for a junction or a mount point: it
// shows as a reparse point in its folder's listing, but every open follows
// it, even with FILE_OPEN_REPARSE_POINT. So a redirection is told by the
// final path of what was opened, which is not the folder's path and the name.
#ifndef SETUPAID_REDIRECTION_GUARD_H
#define SETUPAID_REDIRECTION_GUARD_H

#include <windows.h>

#include "exports/owners.h"
#include "guard/link_rule.h"

// The code of a refused redirection; the SDK names it for Windows 8 on.
#ifndef ERROR_REPARSE_POINT_ENCOUNTERED
#define ERROR_REPARSE_POINT_ENCOUNTERED 4395L
#endif

namespace setupaid {

// The most characters a final path may have, its NUL included.
constexpr DWORD kFinalPathSize = 32768;

// The caller as the rule sees it, read from the token of the thread when it
// impersonates, else from the process's.
struct Caller {
  bool guarded = false;
  // The token's user SID, read when a rule first needs it.
  mutable bool userRead = false;
  alignas(4) mutable BYTE user[SECURITY_MAX_SID_SIZE] = {};
};

// Reads the calling thread's token. Returns ERROR_SUCCESS or a Win32 code
// (the caller is then treated as guarded).
DWORD ReadCaller(Caller* caller) noexcept;

// Fills caller.user, once. Returns ERROR_SUCCESS or a Win32 code.
DWORD ReadCallerUser(const Caller& caller) noexcept;

// A security descriptor whose protected DACL gives full access to the
// caller's own account, SYSTEM and the Administrators alone, for what a
// call makes for its caller only; with inherit, a folder passes the entries
// on to what it holds.
struct PrivateSecurity {
  SECURITY_DESCRIPTOR descriptor;
  alignas(4) BYTE acl[512];
};
DWORD MakePrivateSecurity(const Caller& caller, bool inherit, PrivateSecurity* security) noexcept;

// The security descriptor of an open object (the parts what names), in
// room, or in *heap when it needs more. Null with the last error set when it
// cannot be read.
void* ReadSecurity(HANDLE object, SECURITY_INFORMATION what, void* room, DWORD roomSize,
                   UniqueHeap* heap) noexcept;

// Who sid is to the rule, for this caller.
Trustee TrusteeOf(const Caller& caller, PSID sid) noexcept;

// Who owns the folder (opened with READ_CONTROL) and whether an account the
// rule does not trust may change it. Returns ERROR_SUCCESS or a Win32 code.
DWORD ReadFolderFacts(HANDLE folder, const Caller& caller, FolderFacts* facts) noexcept;

// NtCreateFile of name (a path relative to root, or a full NT path with
// root null) with the given access, share, disposition (FILE_OPEN,
// FILE_CREATE, ...), options (FILE_DIRECTORY_FILE, ...; synchronous I/O is
// added) and security descriptor (null: inherited). Returns ERROR_SUCCESS or
// the Win32 code of the status; *handle is INVALID_HANDLE_VALUE on failure.
DWORD OpenRelative(HANDLE root, const wchar_t* name, DWORD access, DWORD share, ULONG disposition,
                   ULONG options, void* security, HANDLE* handle) noexcept;

// NtSetInformationFile(FileRenameInformation): gives file (opened with
// DELETE) the name `name` in the folder `root`, over a file of that name
// when replace. Returns ERROR_SUCCESS or a Win32 code.
DWORD RenameRelative(HANDLE file, HANDLE root, const wchar_t* name, bool replace) noexcept;

// The final path of an open file or folder, as GetFinalPathNameByHandleW
// gives it ("\\?\C:\..."), in a heap block of kFinalPathSize characters.
// Returns ERROR_SUCCESS or a Win32 code; *length is its length.
DWORD ReadFinalPath(HANDLE handle, UniqueHeap* path, DWORD* length) noexcept;

// Whether two full paths name the same place as written: the \\?\ prefix,
// a trailing separator and letter case aside.
bool SamePath(const wchar_t* a, size_t aLength, const wchar_t* b, size_t bLength) noexcept;

// A folder opened for work relative to it.
struct GuardedFolder {
  UniqueFile handle;  // lists, traverses, reads attributes and security
  UniqueHeap finalPath;
  DWORD finalLength = 0;
  // Its parent is one that only the trusted accounts can change: no one
  // else can put a link in the folder's place or swap it.
  bool steadyParent = false;
};

// Opens the folder at path (any form the wide functions take). A caller
// that is not guarded follows every link, as the system does. A guarded one
// follows none that MayFollow refuses: it compares the folder's final path
// with the path given and, only when they differ, opens the path again one
// component at a time, each relative to the one before, judging every
// redirection by the folder it sits in. A folder whose parent only the
// trusted accounts can change is marked steadyParent. Returns ERROR_SUCCESS, a Win32
// code, or ERROR_REPARSE_POINT_ENCOUNTERED with the refused link's path in
// *refused (a heap block, when it can be had).
DWORD OpenGuardedFolder(const wchar_t* path, const Caller& caller, GuardedFolder* folder,
                        UniqueHeap* refused) noexcept;

// Opens the folder that holds the file at path, as OpenGuardedFolder opens
// a folder, and points *name at the file's name within path. A path that
// ends with a separator names no file: ERROR_INVALID_NAME.
DWORD OpenGuardedFolderOf(const wchar_t* path, const Caller& caller, GuardedFolder* folder,
                          const wchar_t** name, UniqueHeap* refused) noexcept;

// For a guarded caller: whether file, opened as the one component name
// relative to folder, is the folder's own entry or was reached through a
// link in it (its final path differs) that MayFollow refuses. Returns
// ERROR_SUCCESS, ERROR_REPARSE_POINT_ENCOUNTERED or a Win32 code. A caller
// that is not guarded gets ERROR_SUCCESS at once.
DWORD CheckInFolder(const GuardedFolder& folder, HANDLE file, const wchar_t* name,
                    const Caller& caller) noexcept;

// Whether file's final path is the folder's and name. Returns
// ERROR_SUCCESS with *inFolder, or a Win32 code.
DWORD LiesInFolder(const GuardedFolder& folder, HANDLE file, const wchar_t* name,
                   bool* inFolder) noexcept;

// The 64-bit file index of an open file or folder (its NTFS file reference
// number, its inode under Wine), without the volume serial number that
// GetFileInformationByHandle also fetches at a cost. Returns ERROR_SUCCESS
// or a Win32 code.
DWORD ReadFileIndex(HANDLE file, ULONGLONG* index) noexcept;

// One entry of a folder's listing.
struct FolderEntry {
  const wchar_t* name;  // NUL-terminated, valid during the visit
  DWORD attributes;
  ULONGLONG index;  // as ReadFileIndex gives it for the entry's own file
};

// Lists the folder open as `folder` (with FILE_LIST_DIRECTORY) through that
// very handle: visit gets every entry whose name matches mask (the file
// system's wildcards), until it returns false. The system keeps the mask of
// a handle's first listing for every later one, so a handle is listed
// once. Returns ERROR_SUCCESS or a Win32 code.
DWORD ListDirectory(HANDLE folder, const wchar_t* mask,
                    bool (*visit)(void* context, const FolderEntry& entry), void* context) noexcept;

// The hard links of an open file (FileStandardInfo). Returns ERROR_SUCCESS
// or a Win32 code.
DWORD ReadLinkCount(HANDLE file, DWORD* links) noexcept;

}  // namespace setupaid

#endif  // SETUPAID_REDIRECTION_GUARD_H
