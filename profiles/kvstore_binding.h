// The version registry library kvstore32.dll as the profile walk uses it:
// seven stdcall entries found by name. Handles and keys are opaque 32-bit
// values; every entry returns 0 for success.
#ifndef SETUPAID_PROFILES_KVSTORE_BINDING_H
#define SETUPAID_PROFILES_KVSTORE_BINDING_H

#include <windows.h>

namespace setupaid {

// The key that stands for the profiles root in the version registry.
constexpr DWORD kProfilesRootKey = 1;

typedef int(__stdcall* PFN_KV_StartupRegistry)();
typedef int(__stdcall* PFN_KV_ShutdownRegistry)();
// (registry name, out registry handle)
typedef int(__stdcall* PFN_KV_RegOpen)(const char*, DWORD*);
// (registry handle)
typedef int(__stdcall* PFN_KV_RegClose)(DWORD);
// (registry handle, key, in/out enumeration state, name buffer, its length, 0)
typedef int(__stdcall* PFN_KV_RegEnumSubkeys)(DWORD, DWORD, DWORD*, char*, DWORD, DWORD);
// (registry handle, key, subkey name, out subkey)
typedef int(__stdcall* PFN_KV_RegGetKey)(DWORD, DWORD, const char*, DWORD*);
// (registry handle, key, entry name, value buffer, in/out its length)
typedef int(__stdcall* PFN_KV_RegGetEntry)(DWORD, DWORD, const char*, char*, DWORD*);

// The entries of one loaded kvstore32.dll, valid while it stays loaded.
struct KvStoreEntries {
  PFN_KV_StartupRegistry StartupRegistry = nullptr;
  PFN_KV_ShutdownRegistry ShutdownRegistry = nullptr;
  PFN_KV_RegOpen RegOpen = nullptr;
  PFN_KV_RegClose RegClose = nullptr;
  PFN_KV_RegGetKey RegGetKey = nullptr;
  PFN_KV_RegGetEntry RegGetEntry = nullptr;
  PFN_KV_RegEnumSubkeys RegEnumSubkeys = nullptr;
};

// Looks up all seven entries of library by name. Returns false when any of
// them is missing.
bool BindKvStore(HMODULE library, KvStoreEntries* entries);

}  // namespace setupaid

#endif  // SETUPAID_PROFILES_KVSTORE_BINDING_H
