// Work in a folder that others may control: the folder is opened once, by
// handle, under the link rule (guard/link_rule.h), and its files are opened,
// created, renamed and removed relative to that handle. A folder swapped
// for a link after the open changes nothing that is done through it.
//
// Every function returns ERROR_SUCCESS or a Win32 code. A redirection that
// the rule refuses is ERROR_REPARSE_POINT_ENCOUNTERED, and the trace names
// it. Names are single components of the folder ("prefs.js"), never paths.
#ifndef SETUPAID_FOLDER_H
#define SETUPAID_FOLDER_H

#include <windows.h>

#include <cstddef>

#include "exports/owners.h"
#include "guard/redirection_guard.h"

namespace setupaid {

// An open folder and the caller it was opened for.
struct Folder {
  Caller caller;
  GuardedFolder at;
  mutable bool listed = false;  // the handle's one listing is used
  HANDLE handle() const noexcept { return at.handle.get(); }
};

// Opens the folder at path (any form the wide functions take) for the
// calling thread's token: a guarded caller (elevated, or LocalSystem)
// follows no link on the path that a standard user could have made; any
// other caller follows links as the system does.
DWORD OpenFolder(const wchar_t* path, Folder* folder);

// Opens the folder that holds the file at path, as OpenFolder does, and
// points *name at the file's name within path. A path that ends with a
// separator names no file: ERROR_INVALID_NAME.
DWORD OpenFolderOf(const wchar_t* path, Folder* folder, const wchar_t** name);

// The folder's final path, as GetFinalPathNameByHandleW gives it
// ("\\?\C:\..."), read once and kept in the folder; *path points into it.
DWORD ReadFolderPath(Folder& folder, const wchar_t** path, DWORD* length);

// The identity of an open file or folder: its volume's serial number and its
// 128-bit file ID (FileIdInfo). Slow under Wine (a round trip to the mount
// manager): not for every edit.
struct FileIdentity {
  ULONGLONG volumeSerial = 0;
  BYTE fileId[16] = {};
};
DWORD ReadIdentity(HANDLE file, FileIdentity* identity);

// Opens the existing file `name` of the folder (never a directory:
// ERROR_ACCESS_DENIED) with the access and share given. A file that a link
// in the folder stands for is opened only when the rule lets the caller
// follow it.
DWORD OpenInFolder(const Folder& folder, const wchar_t* name, DWORD access, DWORD share,
                   UniqueFile* file);

// Creates the file `name` in the folder, failing with ERROR_FILE_EXISTS
// when any entry of that name is there (a link too, even one that leads
// nowhere), with the security descriptor's DACL (null: the folder's
// inherited ones).
DWORD CreateInFolder(const Folder& folder, const wchar_t* name, DWORD access, DWORD share,
                     void* security, UniqueFile* file);

// The room a unique name needs beyond its prefix and suffix: 16 hex digits.
constexpr size_t kUniqueDigits = 16;

// Creates a file as CreateInFolder does, under the name prefix, 16 random
// hex digits, suffix ("~sa" "0123456789ABCDEF" "-prefs.js.tmp"), which no
// one can foresee; the name goes into name (nameSize characters, the NUL
// included). A name that is taken (by chance, or a planted entry) is
// never used: another is drawn.
DWORD CreateUniqueInFolder(const Folder& folder, const wchar_t* prefix, const wchar_t* suffix,
                           DWORD access, DWORD share, void* security, UniqueFile* file,
                           wchar_t* name, size_t nameSize);

// Gives the open file (opened with DELETE) the name `name` in the folder,
// replacing a file of that name when replace; atomic where the file system
// renames atomically. A file that another program holds open is not
// replaced (a transient error for Retried). For a guarded caller each call
// first checks that the folder's path still leads to the folder itself
// (FolderStaysPut): Wine finds a rename's target from the path of the
// folder's handle, not from the handle.
DWORD RenameInFolder(HANDLE file, const Folder& folder, const wchar_t* name, bool replace);

// For a guarded caller: whether the final path of the folder's handle still
// leads to the folder's own file index, as Wine needs it to for a rename
// relative to the handle to stay in the folder. ERROR_SUCCESS, or
// ERROR_REPARSE_POINT_ENCOUNTERED (traced) when it leads elsewhere or
// nowhere, or a Win32 code. A caller that is not guarded gets ERROR_SUCCESS.
DWORD FolderStaysPut(const Folder& folder, const wchar_t* name);

// Removes the entry `name` of the folder, opened without following links,
// only when MayRemoveLeftover allows it: a plain file of one link that
// lies in the folder, owned by the caller's account (or by SYSTEM or the
// Administrators for a guarded caller). Anything else stays:
// ERROR_ACCESS_DENIED.
DWORD RemoveInFolder(const Folder& folder, const wchar_t* name);

// The same with each entry's file index too (FolderEntry).
DWORD ListFolderEntries(const Folder& folder, const wchar_t* mask,
                        bool (*visit)(void* context, const FolderEntry& entry), void* context);

// The trace's line for a link that the rule refuses: its path, or its name
// in the folder.
void TraceLinkRefused(const Folder& folder, const wchar_t* link);

// Calls visit for every entry of the folder whose name matches mask (with
// the file system's wildcards * and ?), with its name and attributes, until
// visit returns false.
DWORD ListFolder(const Folder& folder, const wchar_t* mask,
                 bool (*visit)(void* context, const wchar_t* name, DWORD attributes),
                 void* context);

}  // namespace setupaid

#endif  // SETUPAID_FOLDER_H
