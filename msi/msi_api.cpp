/*
 * Looks up msi.dll's functions at run time and uses them to read an install's properties and write
 * to its log. BindMsi must have returned true before ReadProperty or LogLine gets the same MsiApi,
 * since both call through its pointers untested. The MsiApi must also outlive those calls, because
 * its loaded member may be what keeps the library in memory.
 */
#include "msi/msi_api.h"

namespace setupaid {

namespace {

// msiquery.h's INSTALLMESSAGE_INFO: a line for the log only.
constexpr int kMessageInfo = 0x04000000;

template <typename Function>
bool Find(HMODULE module, const char* name, Function* function) {
  *function = reinterpret_cast<Function>(GetProcAddress(module, name));
  return *function != nullptr;
}

}  // namespace

bool BindMsi(MsiApi* api) {
  HMODULE msi = GetModuleHandleW(L"msi.dll");
  if (!msi) {
    *api->loaded.put() = LoadLibraryExW(L"msi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!api->loaded) {
      // Windows 7 without its loader update knows no search flags: the full
      // path then.
      wchar_t path[MAX_PATH + 16];
      const UINT length = GetSystemDirectoryW(path, MAX_PATH);
      // A length of MAX_PATH or more is the size needed, not a path written. The 16 spare units
      // leave room for the eight of "\msi.dll" and the zero.
      if (length > 0 && length < MAX_PATH) {
        lstrcatW(path, L"\\msi.dll");
        *api->loaded.put() = LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
      }
    }
    msi = api->loaded.get();
  }
  if (!msi) return false;
  return Find(msi, "MsiGetPropertyW", &api->GetPropertyW) &&
         Find(msi, "MsiProcessMessage", &api->ProcessMessage) &&
         Find(msi, "MsiCreateRecord", &api->CreateRecord) &&
         Find(msi, "MsiRecordSetStringW", &api->RecordSetStringW) &&
         Find(msi, "MsiCloseHandle", &api->CloseHandle);
}

DWORD ReadProperty(const MsiApi& api, MsiHandle install, const wchar_t* name, UniqueHeap* value) {
  DWORD units = 256;
  for (;;) {
    *value->put() = HeapAlloc(GetProcessHeap(), 0, (units + 1) * sizeof(wchar_t));
    if (!*value) return ERROR_NOT_ENOUGH_MEMORY;
    wchar_t* text = static_cast<wchar_t*>(value->get());
    DWORD got = units + 1;
    const UINT error = api.GetPropertyW(install, name, text, &got);
    if (error == ERROR_SUCCESS) return ERROR_SUCCESS;
    // On ERROR_MORE_DATA got is the value's length without its zero: a value of 300 units fails at
    // 256, then fits a block of 301. Insisting that got grows keeps the loop from repeating at one
    // size.
    if (error != ERROR_MORE_DATA || got <= units) return error;
    units = got;
  }
}

void LogLine(const MsiApi& api, MsiHandle install, const wchar_t* text) {
  const MsiHandle record = api.CreateRecord(1);
  if (!record) return;
  // Field 0 is a template whose [names] the engine would fill in: the text
  // goes in field 1, untouched.
  api.RecordSetStringW(record, 0, L"[1]");
  api.RecordSetStringW(record, 1, text);
  api.ProcessMessage(install, kMessageInfo, record);
  api.CloseHandle(record);
}

}  // namespace setupaid
