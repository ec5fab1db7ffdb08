#include "textfile/edit_lock.h"

namespace setupaid {
namespace {

// "Global\setupaid-edit-" and 8 + 1 + 16 hex digits.
constexpr size_t kLockNameSize = 48;

// The identity of the file path names, from an open that reads nothing, so
// that no one's share mode stands in its way and it stands in no one's.
DWORD ReadIdentity(const wchar_t* path, RetryBudget& budget, FileIdentity* identity) {
  UniqueFile file;
  DWORD error = Retried(budget, [&] {
    *file.put() = CreateFileW(path, FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    return file ? ERROR_SUCCESS : GetLastError();
  });
  if (error != ERROR_SUCCESS) return error;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file.get(), &info)) return GetLastError();
  *identity = IdentityOf(info);
  return ERROR_SUCCESS;
}

}  // namespace

FileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

bool operator==(const FileIdentity& a, const FileIdentity& b) {
  return a.volume == b.volume && a.indexHigh == b.indexHigh && a.indexLow == b.indexLow;
}

DWORD LockForEdit(const wchar_t* path, RetryBudget& budget, FileIdentity* identity,
                  UniqueOwnedMutex* lock) {
  DWORD error = ReadIdentity(path, budget, identity);
  if (error != ERROR_SUCCESS) return error;
  wchar_t name[kLockNameSize];
  wsprintfW(name, L"Global\\setupaid-edit-%08lX-%08lX%08lX", identity->volume, identity->indexHigh,
            identity->indexLow);
  UniqueHandle mutex;
  // A mutex made by an editor of other rights (an elevated installer) may
  // refuse this one's open: that editor is at work, as with any holder.
  error = Retried(budget, [&] {
    *mutex.put() = CreateMutexW(nullptr, FALSE, name);
    return mutex ? ERROR_SUCCESS : GetLastError();
  });
  if (error != ERROR_SUCCESS) return error;
  switch (WaitForSingleObject(mutex.get(), RemainingMs(budget))) {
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

}  // namespace setupaid
