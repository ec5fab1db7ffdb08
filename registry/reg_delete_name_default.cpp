// RegDeleteNameDefault: removes a key's default value when it is empty.
#include <windows.h>

#include "exports/owners.h"
#include "exports/setupaid.h"
#include "trace/trace.h"

namespace {

constexpr LONG kValueBytes = 4096;

// The ANSI and the wide registry calls, by the caller's character type.
LONG Open(HKEY root, const char* subkey, REGSAM access, HKEY* key) {
  return RegOpenKeyExA(root, subkey, 0, access, key);
}
LONG Open(HKEY root, const wchar_t* subkey, REGSAM access, HKEY* key) {
  return RegOpenKeyExW(root, subkey, 0, access, key);
}
LONG QueryDefault(HKEY key, char* value, LONG* size) {
  return RegQueryValueA(key, nullptr, value, size);
}
LONG QueryDefault(HKEY key, wchar_t* value, LONG* size) {
  return RegQueryValueW(key, nullptr, value, size);
}
LONG DeleteDefault(HKEY key, char) { return RegDeleteValueA(key, nullptr); }
LONG DeleteDefault(HKEY key, wchar_t) { return RegDeleteValueW(key, nullptr); }

// Deletes the default value of rootKey\subkey (ANSI or wide) when it reads as
// an empty string. Returns the code of a failed open or delete, else the
// result of the close.
template <typename Unit>
LONG DeleteEmptyDefault(HKEY rootKey, const Unit* subkey) {
  LONG size = kValueBytes;
  setupaid::UniqueKey key;
  LONG result = Open(rootKey, subkey, KEY_QUERY_VALUE | KEY_SET_VALUE, key.put());
  if (result != ERROR_SUCCESS) {
    setupaid::TraceEvent("key not opened").Error(result);
    return result;
  }
  setupaid::TraceEvent("key opened");
  Unit value[kValueBytes / sizeof(Unit)];
  // Only the size decides: one unit is the terminating zero alone. A longer
  // value, one too long for the buffer, or a failed query leaves the value
  // alone.
  const LONG queried = QueryDefault(key.get(), value, &size);
  if (queried == ERROR_SUCCESS && size == sizeof(Unit)) {
    result = DeleteDefault(key.get(), Unit());
    // A key without a default value also reads as an empty string; the delete
    // then finds nothing, which is what was wanted.
    if (result == ERROR_FILE_NOT_FOUND) result = ERROR_SUCCESS;
    setupaid::TraceEvent(result == ERROR_SUCCESS ? "empty default value deleted"
                                                 : "empty default value not deleted")
        .Error(result);
  } else {
    setupaid::TraceEvent("default value kept: not an empty string, or not read")
        .Number("queryError", queried)
        .Number("bytes", size);
  }
  const LONG closed = RegCloseKey(key.release());
  return result != ERROR_SUCCESS ? result : closed;
}

}  // namespace

extern "C" LONG __stdcall RegDeleteNameDefault(HKEY rootKey, const char* subkey) noexcept {
  setupaid::TraceCall trace("RegDeleteNameDefault", "k:rootKey p:subkey", rootKey, subkey);
  return trace.Result(DeleteEmptyDefault(rootKey, subkey ? subkey : ""));
}

extern "C" LONG __stdcall RegDeleteNameDefaultW(HKEY rootKey, const wchar_t* subkey) noexcept {
  setupaid::TraceCall trace("RegDeleteNameDefaultW", "k:rootKey P:subkey", rootKey, subkey);
  return trace.Result(DeleteEmptyDefault(rootKey, subkey ? subkey : L""));
}
