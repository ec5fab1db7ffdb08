// Loading a library that the DLL calls into (the suite's kvstore32.dll, a
// component to register) so that the libraries it needs come from its own
// folder and the system's, never from the host program's folder or the
// current directory: the folder an installer was downloaded to may hold
// anything.
#ifndef SETUPAID_PROCESS_MODULE_LOAD_H
#define SETUPAID_PROCESS_MODULE_LOAD_H

#include <windows.h>

namespace setupaid {

// Whether path names a file without the help of a current directory or
// drive: "C:\..." or "C:/...", a UNC path, or a \\?\ or \\.\ path.
bool IsFullPath(const wchar_t* path);

// Loads the library at path (made a full path first, so '/', "." and ".."
// mean what they did) with its own folder, then System32 and the folders the
// host added with AddDllDirectory, searched for its dependencies. Systems
// without AddDllDirectory (Windows 7 before KB2533623, Vista) get the altered
// search order instead. Returns the module, or null with GetLastError() set.
HMODULE LoadLibraryFromItsFolder(const wchar_t* path);

}  // namespace setupaid

#endif  // SETUPAID_PROCESS_MODULE_LOAD_H
