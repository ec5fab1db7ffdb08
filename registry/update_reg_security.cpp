// UpdateRegSecurity: gives one registry key the DACL of another.
#include <windows.h>

#include "exports/owners.h"
#include "exports/setupaid.h"

namespace {

constexpr DWORD kDescriptorBytes = 10000;

// Reads the DACL of `source` and writes it over rootKey\targetSubkey.
// Returns ERROR_SUCCESS or the code of the step that failed.
LONG WriteDaclOver(HKEY source, HKEY rootKey, const char* targetSubkey) {
  DWORD capacity = kDescriptorBytes;
  DWORD size = capacity;
  setupaid::UniqueHeap descriptor(HeapAlloc(GetProcessHeap(), 0, capacity));
  if (!descriptor) return ERROR_NOT_ENOUGH_MEMORY;
  LONG result;
  // A long DACL does not fit; the failed read leaves the size it needs.
  while ((result = RegGetKeySecurity(source, DACL_SECURITY_INFORMATION, descriptor.get(), &size)) ==
             ERROR_INSUFFICIENT_BUFFER &&
         size > capacity) {
    capacity = size;
    *descriptor.put() = HeapAlloc(GetProcessHeap(), 0, capacity);
    if (!descriptor) return ERROR_NOT_ENOUGH_MEMORY;
  }
  if (result != ERROR_SUCCESS) return result;

  // The target is named from the root, not from the source key.
  setupaid::UniqueKey target;
  result = RegOpenKeyExA(rootKey, targetSubkey, 0, KEY_ALL_ACCESS, target.put());
  if (result != ERROR_SUCCESS) return result;
  return RegSetKeySecurity(target.get(), DACL_SECURITY_INFORMATION, descriptor.get());
}

// Copies the DACL of rootKey\sourceSubkey to rootKey\targetSubkey. Returns the
// code of the first step that failed, else the result of the source's close.
LONG CopyKeyDacl(HKEY rootKey, const char* sourceSubkey, const char* targetSubkey) {
  setupaid::UniqueKey source;
  LONG result = RegOpenKeyExA(rootKey, sourceSubkey, 0, KEY_ALL_ACCESS, source.put());
  if (result != ERROR_SUCCESS) return result;
  result = WriteDaclOver(source.get(), rootKey, targetSubkey);
  const LONG closed = RegCloseKey(source.release());
  return result != ERROR_SUCCESS ? result : closed;
}

}  // namespace

extern "C" LONG __stdcall UpdateRegSecurity(HKEY rootKey, const char* sourceSubkey,
                                            const char* targetSubkey) noexcept {
  return CopyKeyDacl(rootKey, sourceSubkey ? sourceSubkey : "", targetSubkey ? targetSubkey : "");
}
