#include "fileio/edit_lock.h"

#include "trace/trace.h"

namespace setupaid {
namespace {

// "Global\setupaid-edit-" and 8 + 1 + 16 hex digits.
constexpr size_t kLockNameSize = 48;

bool SameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

// Takes the edit lock of the file that info describes, waiting for it for
// what is left of the budget. Returns ERROR_SUCCESS with *lock held,
// ERROR_SHARING_VIOLATION when another editor held it all that time, or a
// Win32 code.
DWORD TakeEditLock(const BY_HANDLE_FILE_INFORMATION& info, RetryBudget& budget,
                   UniqueOwnedMutex* lock) {
  wchar_t name[kLockNameSize];
  wsprintfW(name, L"Global\\setupaid-edit-%08lX-%08lX%08lX", info.dwVolumeSerialNumber,
            info.nFileIndexHigh, info.nFileIndexLow);
  UniqueHandle mutex;
  // A mutex made by an editor of other rights (an elevated installer) may
  // refuse this one's open: that editor is at work, as with any holder.
  const DWORD error = Retried(budget, [&] {
    *mutex.put() = CreateMutexW(nullptr, FALSE, name);
    return mutex ? ERROR_SUCCESS : GetLastError();
  });
  if (error != ERROR_SUCCESS) return error;
  switch (TracedLockWait(mutex.get(), RemainingMs(budget))) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED:  // its holder ended without letting go
      *lock->put() = mutex.release();
      return ERROR_SUCCESS;
    case WAIT_TIMEOUT:
      return ERROR_SHARING_VIOLATION;
    default:
      return GetLastError();
  }
}

}  // namespace

DWORD OpenForEdit(const wchar_t* path, const BY_HANDLE_FILE_INFORMATION& looked,
                  RetryBudget& budget, UniqueOwnedMutex* lock, UniqueFile* original,
                  BY_HANDLE_FILE_INFORMATION* info) {
  BY_HANDLE_FILE_INFORMATION wanted = looked;
  for (;;) {
    DWORD error = TakeEditLock(wanted, budget, lock);
    if (error != ERROR_SUCCESS) return error;
    error = OpenExisting(path, GENERIC_READ, FILE_SHARE_READ, budget, original);
    if (error != ERROR_SUCCESS) return error;
    if (!GetFileInformationByHandle(original->get(), info)) return GetLastError();
    if (SameFile(*info, wanted)) return ERROR_SUCCESS;
    // The editor before put its new file in place while this one waited.
    original->reset();
    lock->reset();
    error = ReadInformation(path, &wanted, budget);
    if (error != ERROR_SUCCESS) return error;
  }
}

}  // namespace setupaid
