#include "fileio/edit_lock.h"

#include "guard/redirection_guard.h"
#include "trace/trace.h"

namespace setupaid {
namespace {

// "Global\setupaid-edit-" and 16 hex digits.
constexpr size_t kLockNameSize = 40;

// The index, attributes, creation time and size of the open file.
DWORD Describe(HeldFile* file) {
  DWORD error = ReadFileIndex(file->handle.get(), &file->index);
  if (error != ERROR_SUCCESS) return error;
  FILE_BASIC_INFO basic{};
  if (!GetFileInformationByHandleEx(file->handle.get(), FileBasicInfo, &basic, sizeof basic)) {
    return GetLastError();
  }
  file->attributes = basic.FileAttributes;
  file->creationTime.dwLowDateTime = static_cast<DWORD>(basic.CreationTime.QuadPart);
  file->creationTime.dwHighDateTime = static_cast<DWORD>(basic.CreationTime.QuadPart >> 32);
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file->handle.get(), &size)) return GetLastError();
  file->size = static_cast<ULONGLONG>(size.QuadPart);
  return ERROR_SUCCESS;
}

// Opens the named mutex of the file with index `index`, or creates it owned
// by this thread (*owned), as the first editor mostly does, without a wait.
// One try; a mutex made by an editor of other rights (an elevated
// installer) may refuse this one's open with ERROR_ACCESS_DENIED.
DWORD OpenLock(ULONGLONG index, UniqueHandle* mutex, bool* owned) {
  wchar_t name[kLockNameSize];
  wsprintfW(name, L"Global\\setupaid-edit-%08lX%08lX", static_cast<DWORD>(index >> 32),
            static_cast<DWORD>(index));
  SetLastError(ERROR_SUCCESS);
  *mutex->put() = CreateMutexW(nullptr, TRUE, name);
  const DWORD error = GetLastError();
  *owned = *mutex && error != ERROR_ALREADY_EXISTS;
  return *mutex ? ERROR_SUCCESS : error;
}

// Waits for the mutex for up to timeoutMs. Returns ERROR_SUCCESS with *lock
// holding it, ERROR_SHARING_VIOLATION when another editor held it all that
// time, or a Win32 code.
DWORD Take(UniqueHandle& mutex, DWORD timeoutMs, UniqueOwnedMutex* lock) {
  switch (TracedLockWait(mutex.get(), timeoutMs)) {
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

DWORD OpenForEdit(const Folder& folder, const wchar_t* name, RetryBudget& budget,
                  UniqueOwnedMutex* lock, HeldFile* file) {
  bool locked = false;  // *lock is that of file->index
  ULONGLONG lockedIndex = 0;
  for (;;) {
    DWORD error = Retried(budget, [&] {
      return OpenInFolder(folder, name, GENERIC_READ, FILE_SHARE_READ, &file->handle);
    });
    if (error != ERROR_SUCCESS) return error;
    error = Describe(file);
    if (error != ERROR_SUCCESS) return error;
    // The lock taken in the last round is of the file the path names now.
    if (locked && lockedIndex == file->index) return ERROR_SUCCESS;
    lock->reset();
    UniqueHandle mutex;
    bool owned = false;
    error = OpenLock(file->index, &mutex, &owned);
    // Mostly no one else edits the file: the lock is free, and the file
    // opened before it is the one it stands for.
    if (owned) {
      *lock->put() = mutex.release();
      return ERROR_SUCCESS;
    }
    if (error == ERROR_SUCCESS) {
      error = Take(mutex, 0, lock);
      if (error == ERROR_SUCCESS) return ERROR_SUCCESS;
    }
    if (!IsTransientError(error)) return error;
    // Another editor is at work (one of other rights, when the mutex refused
    // this one). It cannot put its new file in place while this one holds
    // the file open, so let go of it for the wait.
    file->handle.reset();
    if (!mutex) {
      error = Retried(budget, [&] { return OpenLock(file->index, &mutex, &owned); });
      if (error != ERROR_SUCCESS) return error;
    }
    if (owned) {
      *lock->put() = mutex.release();
    } else {
      error = Take(mutex, RemainingMs(budget), lock);
      if (error != ERROR_SUCCESS) return error;
    }
    locked = true;
    lockedIndex = file->index;
  }
}

}  // namespace setupaid
