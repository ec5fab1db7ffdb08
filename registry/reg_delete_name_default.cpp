// RegDeleteNameDefault: removes a key's default value when it is empty.
#include <windows.h>

#include "exports/owners.h"
#include "exports/setupaid.h"

namespace {

constexpr LONG kValueBytes = 4096;

// Deletes the default value of rootKey\subkey when it reads as an empty string.
// Returns the code of a failed open or delete, else the result of the close.
LONG DeleteEmptyDefault(HKEY rootKey, const char* subkey) {
  LONG size = kValueBytes;
  setupaid::UniqueKey key;
  LONG result = RegOpenKeyExA(rootKey, subkey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, key.put());
  if (result != ERROR_SUCCESS) return result;
  char value[kValueBytes];
  // Only the size decides: 1 is the terminating zero alone. A longer value,
  // one too long for the buffer, or a failed query leaves the value alone.
  if (RegQueryValueA(key.get(), nullptr, value, &size) == ERROR_SUCCESS && size == 1) {
    result = RegDeleteValueA(key.get(), nullptr);
    // A key without a default value also reads as an empty string; the delete
    // then finds nothing, which is what was wanted.
    if (result == ERROR_FILE_NOT_FOUND) result = ERROR_SUCCESS;
  }
  const LONG closed = RegCloseKey(key.release());
  return result != ERROR_SUCCESS ? result : closed;
}

}  // namespace

extern "C" LONG __stdcall RegDeleteNameDefault(HKEY rootKey, const char* subkey) noexcept {
  return DeleteEmptyDefault(rootKey, subkey ? subkey : "");
}
