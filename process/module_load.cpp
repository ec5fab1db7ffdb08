/*
 * Loads a library by its full path, with search flags chosen by what the running loader supports,
 * so that its dependencies are not looked for in the host program's folder.
 */
#include "process/module_load.h"

#include "exports/owners.h"
#include "fileio/file_access.h"

namespace setupaid {
namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Whether the loader takes the LOAD_LIBRARY_SEARCH_ flags: they came with
// AddDllDirectory.
bool HasSearchFlags() {
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  return kernel && GetProcAddress(kernel, "AddDllDirectory");
}

}  // namespace

bool IsFullPath(const wchar_t* path) {
  if (!path || !path[0]) return false;
  if (IsSeparator(path[0])) return IsSeparator(path[1]);
  // Setting bit 0x20 turns 'C' (0x43) into 'c' (0x63). "C:lib.dll" fails at path[2], since it
  // depends on the drive's current directory, and the tests stop at the zero of a shorter string.
  const wchar_t drive = path[0] | 0x20;
  return drive >= L'a' && drive <= L'z' && path[1] == L':' && IsSeparator(path[2]);
}

HMODULE LoadLibraryFromItsFolder(const wchar_t* path) {
  UniqueHeap fullBlock(HeapAlloc(GetProcessHeap(), 0, kLongPathSize * sizeof(wchar_t)));
  if (!fullBlock) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  wchar_t* const full = static_cast<wchar_t*>(fullBlock.get());
  const DWORD length = GetFullPathNameW(path, kLongPathSize, full, nullptr);
  if (length == 0) return nullptr;
  // When the buffer is too small the call returns the size needed, so full holds no usable path.
  if (length >= kLongPathSize) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return nullptr;
  }
  // LOAD_LIBRARY_SEARCH_DEFAULT_DIRS would add the host program's folder,
  // which is the very folder to keep out.
  const DWORD flags = HasSearchFlags()
                          ? LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32 |
                                LOAD_LIBRARY_SEARCH_USER_DIRS
                          : LOAD_WITH_ALTERED_SEARCH_PATH;
  return LoadLibraryExW(full, nullptr, flags);
}

}  // namespace setupaid
