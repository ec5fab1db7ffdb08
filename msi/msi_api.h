// The few functions of msi.dll that the installer-engine entries use, found
// at run time: the DLL does not import msi.dll, so that hosts that never call
// these entries do not load it.
#ifndef SETUPAID_MSI_MSI_API_H
#define SETUPAID_MSI_MSI_API_H

#include <windows.h>

#include "exports/owners.h"

namespace setupaid {

// msi.h's MSIHANDLE: 32 bits on both widths.
typedef unsigned long MsiHandle;

struct MsiApi {
  UINT(WINAPI* GetPropertyW)(MsiHandle, const wchar_t*, wchar_t*, DWORD*) = nullptr;
  int(WINAPI* ProcessMessage)(MsiHandle, int, MsiHandle) = nullptr;
  MsiHandle(WINAPI* CreateRecord)(UINT) = nullptr;
  UINT(WINAPI* RecordSetStringW)(MsiHandle, UINT, const wchar_t*) = nullptr;
  UINT(WINAPI* CloseHandle)(MsiHandle) = nullptr;
  // Set only when this call had to load msi.dll from System32 itself.
  UniqueModule loaded;
};

// Finds the functions in the msi.dll that the custom-action process has
// loaded, or else in System32's, never by the search path. Returns false
// when any is missing.
bool BindMsi(MsiApi* api);

// The value of property name in *value (a zero-terminated heap block),
// however long. Returns ERROR_SUCCESS or the engine's or the heap's code.
DWORD ReadProperty(const MsiApi& api, MsiHandle install, const wchar_t* name, UniqueHeap* value);

// Writes text as one line of the install's log.
void LogLine(const MsiApi& api, MsiHandle install, const wchar_t* text);

}  // namespace setupaid

#endif  // SETUPAID_MSI_MSI_API_H
