#include "exports/owners.h"
#include "exports/setupaid.h"
#include "process/module_load.h"
#include "fileio/file_access.h"
#include "trace/trace.h"

namespace setupaid {
namespace {

using RegisterServerFn = HRESULT(__stdcall*)();

// Calls the self-registration entry of a module just loaded (null when the
// load failed) and unloads it. Returns 1 when there was no module, else 0,
// whatever the entry reported.
int RegisterLoaded(HMODULE loaded) {
  UniqueModule module(loaded);
  if (!module) {
    TraceEvent("module not loaded").Error(GetLastError());
    return 1;
  }
  TraceEvent("module loaded").Module("from", module.get());
  auto entry =
      reinterpret_cast<RegisterServerFn>(GetProcAddress(module.get(), "DllRegisterServer"));
  if (!entry) {
    TraceEvent("no DllRegisterServer");
    return 0;
  }
  const HRESULT registered = entry();
  TraceEvent("DllRegisterServer returned").Hex("hresult", static_cast<unsigned long>(registered));
  return 0;
}

HMODULE LoadStandard(const char* path) { return LoadLibraryA(path); }
HMODULE LoadStandard(const wchar_t* path) { return LoadLibraryW(path); }
HMODULE LoadAltered(const char* path) {
  return LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}
HMODULE LoadAltered(const wchar_t* path) {
  return LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

// A module named by its full path (ANSI or wide) is loaded with its own
// folder searched for its dependencies, and not the host program's; a bare
// name or a relative path is found by the standard search order.
template <typename Unit>
HMODULE LoadComponent(const Unit* modulePath) {
  WidePath wide;
  if (ToWidePath(modulePath, &wide) == ERROR_SUCCESS && IsFullPath(wide.get())) {
    return LoadLibraryFromItsFolder(wide.get());
  }
  return LoadStandard(modulePath);
}

template <typename Unit>
int RegisterDll16Of(const Unit* modulePath) {
  if (!modulePath) return 1;
  return RegisterLoaded(LoadComponent(modulePath));
}

// The altered search order looks for the module's own dependencies in its
// directory first when modulePath is a full path.
template <typename Unit>
int RegisterDll32Of(const Unit* modulePath) {
  if (!modulePath) return 1;
  return RegisterLoaded(LoadAltered(modulePath));
}

}  // namespace
}  // namespace setupaid

extern "C" int __stdcall RegisterDll16(const char* modulePath) noexcept {
  setupaid::TraceCall trace("RegisterDll16", "p:modulePath", modulePath);
  return trace.Result(setupaid::RegisterDll16Of(modulePath));
}

extern "C" int __stdcall RegisterDll16W(const wchar_t* modulePath) noexcept {
  setupaid::TraceCall trace("RegisterDll16W", "P:modulePath", modulePath);
  return trace.Result(setupaid::RegisterDll16Of(modulePath));
}

extern "C" int __stdcall RegisterDll32(const char* modulePath) noexcept {
  setupaid::TraceCall trace("RegisterDll32", "p:modulePath", modulePath);
  return trace.Result(setupaid::RegisterDll32Of(modulePath));
}

extern "C" int __stdcall RegisterDll32W(const wchar_t* modulePath) noexcept {
  setupaid::TraceCall trace("RegisterDll32W", "P:modulePath", modulePath);
  return trace.Result(setupaid::RegisterDll32Of(modulePath));
}
