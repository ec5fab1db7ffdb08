#include "profiles/kvstore_binding.h"

namespace setupaid {

namespace {

template <typename Fn>
bool Bind(HMODULE library, const char* name, Fn* entry) {
  *entry = reinterpret_cast<Fn>(GetProcAddress(library, name));
  return *entry != nullptr;
}

}  // namespace

bool BindKvStore(HMODULE library, KvStoreEntries* kv) {
  // Every entry is looked up, in this order, before the answer is given.
  bool found = Bind(library, "KV_StartupRegistry", &kv->StartupRegistry);
  found &= Bind(library, "KV_ShutdownRegistry", &kv->ShutdownRegistry);
  found &= Bind(library, "KV_RegOpen", &kv->RegOpen);
  found &= Bind(library, "KV_RegClose", &kv->RegClose);
  found &= Bind(library, "KV_RegGetKey", &kv->RegGetKey);
  found &= Bind(library, "KV_RegGetEntry", &kv->RegGetEntry);
  found &= Bind(library, "KV_RegEnumSubkeys", &kv->RegEnumSubkeys);
  return found;
}

}  // namespace setupaid
