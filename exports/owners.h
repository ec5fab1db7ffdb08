// One owner per kind of Win32 resource. Each closes its handle when it goes
// out of scope, so owners declared in the order of acquisition release in
// the reverse, nested order.
//
// Error convention: internal helpers return a Win32 code (DWORD); registry
// LONGs pass through unchanged; a BOOL failure becomes GetLastError() read
// at the call site, before any owner closes. Closing keeps GetLastError().
#ifndef SETUPAID_OWNERS_H
#define SETUPAID_OWNERS_H

#include <windows.h>

namespace setupaid {

template <typename Traits>
class Owner {
 public:
  using Handle = typename Traits::Handle;

  Owner() noexcept = default;
  explicit Owner(Handle handle) noexcept : handle_(handle) {}
  ~Owner() { reset(); }
  Owner(const Owner&) = delete;
  Owner& operator=(const Owner&) = delete;

  Handle get() const noexcept { return handle_; }
  explicit operator bool() const noexcept { return handle_ != Traits::invalid(); }

  // For out-parameters: closes what is held and hands out the slot.
  Handle* put() noexcept {
    reset();
    return &handle_;
  }

  void reset() noexcept {
    if (handle_ != Traits::invalid()) {
      const DWORD saved = GetLastError();
      Traits::close(handle_);
      SetLastError(saved);
      handle_ = Traits::invalid();
    }
  }

  // Hands the handle over for a close whose result matters.
  Handle release() noexcept {
    Handle handle = handle_;
    handle_ = Traits::invalid();
    return handle;
  }

 private:
  Handle handle_ = Traits::invalid();
};

struct FileTraits {  // CreateFileA: INVALID_HANDLE_VALUE on failure
  using Handle = HANDLE;
  static Handle invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static void close(Handle h) noexcept { CloseHandle(h); }
};
struct FindTraits {  // FindFirstFileA: INVALID_HANDLE_VALUE on failure
  using Handle = HANDLE;
  static Handle invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static void close(Handle h) noexcept { FindClose(h); }
};
// A file made to take another's place. Closing it removes it, at once or, when
// another program still holds it, as soon as that program lets go; release
// it once it is in place.
struct TempFileTraits {
  using Handle = HANDLE;
  static Handle invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static void close(Handle h) noexcept {
    FILE_DISPOSITION_INFO disposition{TRUE};
    SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition);
    CloseHandle(h);
  }
};
struct KeyTraits {
  using Handle = HKEY;
  static Handle invalid() noexcept { return nullptr; }
  static void close(Handle h) noexcept { RegCloseKey(h); }
};
struct ModuleTraits {
  using Handle = HMODULE;
  static Handle invalid() noexcept { return nullptr; }
  static void close(Handle h) noexcept { FreeLibrary(h); }
};
struct HandleTraits {  // process, thread, event: NULL on failure
  using Handle = HANDLE;
  static Handle invalid() noexcept { return nullptr; }
  static void close(Handle h) noexcept { CloseHandle(h); }
};
// A mutex this thread owns: released, then closed.
struct OwnedMutexTraits {
  using Handle = HANDLE;
  static Handle invalid() noexcept { return nullptr; }
  static void close(Handle h) noexcept {
    ReleaseMutex(h);
    CloseHandle(h);
  }
};
struct HeapTraits {
  using Handle = void*;
  static Handle invalid() noexcept { return nullptr; }
  static void close(Handle p) noexcept { HeapFree(GetProcessHeap(), 0, p); }
};

using UniqueFile = Owner<FileTraits>;
using UniqueFind = Owner<FindTraits>;
using UniqueTempFile = Owner<TempFileTraits>;
using UniqueKey = Owner<KeyTraits>;
using UniqueModule = Owner<ModuleTraits>;
using UniqueHandle = Owner<HandleTraits>;
using UniqueOwnedMutex = Owner<OwnedMutexTraits>;
using UniqueHeap = Owner<HeapTraits>;

// CreateProcessA's two handles, closed thread first, then process.
struct UniqueProcessInformation {
  PROCESS_INFORMATION info{};
  UniqueProcessInformation() noexcept = default;
  UniqueProcessInformation(const UniqueProcessInformation&) = delete;
  UniqueProcessInformation& operator=(const UniqueProcessInformation&) = delete;
  ~UniqueProcessInformation() {
    const DWORD saved = GetLastError();
    if (info.hThread) CloseHandle(info.hThread);
    if (info.hProcess) CloseHandle(info.hProcess);
    SetLastError(saved);
  }
};

}  // namespace setupaid

#endif  // SETUPAID_OWNERS_H
