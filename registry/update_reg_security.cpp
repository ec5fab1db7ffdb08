// UpdateRegSecurity: gives one registry key the DACL of another.
#include <windows.h>

#include "exports/owners.h"
#include "exports/setupaid.h"
#include "trace/trace.h"

namespace {

constexpr DWORD kDescriptorBytes = 10000;

// The ANSI and the wide open, by the caller's character type.
LONG OpenAll(HKEY root, const char* subkey, HKEY* key) {
  return RegOpenKeyExA(root, subkey, 0, KEY_ALL_ACCESS, key);
}
LONG OpenAll(HKEY root, const wchar_t* subkey, HKEY* key) {
  return RegOpenKeyExW(root, subkey, 0, KEY_ALL_ACCESS, key);
}

// Reads the DACL of `source` and writes it over rootKey\targetSubkey.
// Returns ERROR_SUCCESS or the code of the step that failed.
template <typename Unit>
LONG WriteDaclOver(HKEY source, HKEY rootKey, const Unit* targetSubkey) {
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
  if (result != ERROR_SUCCESS) {
    setupaid::TraceEvent("RegGetKeySecurity failed").Error(result);
    return result;
  }

  // The target is named from the root, not from the source key.
  setupaid::UniqueKey target;
  result = OpenAll(rootKey, targetSubkey, target.put());
  if (result != ERROR_SUCCESS) {
    setupaid::TraceEvent("target key not opened").Path("subkey", targetSubkey).Error(result);
    return result;
  }
  setupaid::TraceEvent("target key opened").Path("subkey", targetSubkey);
  result = RegSetKeySecurity(target.get(), DACL_SECURITY_INFORMATION, descriptor.get());
  if (result != ERROR_SUCCESS) setupaid::TraceEvent("RegSetKeySecurity failed").Error(result);
  return result;
}

// Copies the DACL of rootKey\sourceSubkey to rootKey\targetSubkey (ANSI or
// wide). Returns the code of the first step that failed, else the result of
// the source's close.
template <typename Unit>
LONG CopyKeyDacl(HKEY rootKey, const Unit* sourceSubkey, const Unit* targetSubkey) {
  setupaid::UniqueKey source;
  LONG result = OpenAll(rootKey, sourceSubkey, source.put());
  if (result != ERROR_SUCCESS) {
    setupaid::TraceEvent("source key not opened").Path("subkey", sourceSubkey).Error(result);
    return result;
  }
  setupaid::TraceEvent("source key opened").Path("subkey", sourceSubkey);
  result = WriteDaclOver(source.get(), rootKey, targetSubkey);
  const LONG closed = RegCloseKey(source.release());
  return result != ERROR_SUCCESS ? result : closed;
}

}  // namespace

extern "C" LONG __stdcall UpdateRegSecurity(HKEY rootKey, const char* sourceSubkey,
                                            const char* targetSubkey) noexcept {
  setupaid::TraceCall trace("UpdateRegSecurity", "k:rootKey p:sourceSubkey p:targetSubkey", rootKey,
                            sourceSubkey, targetSubkey);
  return trace.Result(
      CopyKeyDacl(rootKey, sourceSubkey ? sourceSubkey : "", targetSubkey ? targetSubkey : ""));
}

extern "C" LONG __stdcall UpdateRegSecurityW(HKEY rootKey, const wchar_t* sourceSubkey,
                                             const wchar_t* targetSubkey) noexcept {
  setupaid::TraceCall trace("UpdateRegSecurityW", "k:rootKey P:sourceSubkey P:targetSubkey",
                            rootKey, sourceSubkey, targetSubkey);
  return trace.Result(
      CopyKeyDacl(rootKey, sourceSubkey ? sourceSubkey : L"", targetSubkey ? targetSubkey : L""));
}
