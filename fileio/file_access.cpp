#include "fileio/file_access.h"

#include <cstring>
#include <cwchar>

namespace setupaid {
namespace {

// The largest single write; WriteFile takes a DWORD count.
constexpr size_t kWriteChunk = 1 << 20;
// "~sa", the process id in hex, '-', the try in decimal, ".tmp".
constexpr size_t kTempNameSize = 32;
constexpr unsigned kTempNameTries = 100;

UniqueHeap* AllocatePath(UniqueHeap* block) {
  *block->put() = HeapAlloc(GetProcessHeap(), 0, kLongPathSize * sizeof(wchar_t));
  return block;
}

bool StartsWith(const wchar_t* text, const wchar_t* prefix) {
  return std::wcsncmp(text, prefix, std::wcslen(prefix)) == 0;
}

// Gives a path of length characters longer than MAX_PATH the \\?\ form of
// its full path, in place: the wide functions take no longer path otherwise.
DWORD UseLongFormIfNeeded(WidePath* wide, size_t length) {
  wchar_t* const text = wide->text();
  if (length <= MAX_PATH || StartsWith(text, L"\\\\?\\") || StartsWith(text, L"\\\\.\\")) {
    return ERROR_SUCCESS;
  }
  UniqueHeap fullBlock;
  if (!*AllocatePath(&fullBlock)) return ERROR_NOT_ENOUGH_MEMORY;
  wchar_t* const full = static_cast<wchar_t*>(fullBlock.get());
  const DWORD fullLength = GetFullPathNameW(text, kLongPathSize, full, nullptr);
  if (fullLength == 0) return GetLastError();
  if (fullLength >= kLongPathSize) return ERROR_FILENAME_EXCED_RANGE;
  // \\server\share\... becomes \\?\UNC\server\share\...
  const bool unc = StartsWith(full, L"\\\\");
  const wchar_t* const prefix = unc ? L"\\\\?\\UNC" : L"\\\\?\\";
  const wchar_t* const rest = unc ? full + 1 : full;
  const size_t prefixLength = std::wcslen(prefix);
  const size_t restLength = fullLength - (rest - full);
  if (prefixLength + restLength >= kLongPathSize) return ERROR_FILENAME_EXCED_RANGE;
  std::wmemcpy(text, prefix, prefixLength);
  std::wmemcpy(text + prefixLength, rest, restLength + 1);
  return ERROR_SUCCESS;
}

// The length of the directory part of path, its last separator included.
size_t DirectoryLength(const wchar_t* path) {
  size_t length = 0;
  for (size_t i = 0; path[i]; ++i) {
    if (path[i] == L'\\' || path[i] == L'/' || path[i] == L':') length = i + 1;
  }
  return length;
}

// Gives the file named `to` the DACL of the file named `from`.
DWORD CopyDacl(const wchar_t* from, const wchar_t* to) {
  DWORD needed = 0;
  GetFileSecurityW(from, DACL_SECURITY_INFORMATION, nullptr, 0, &needed);
  if (needed == 0) return GetLastError();
  UniqueHeap descriptor(HeapAlloc(GetProcessHeap(), 0, needed));
  if (!descriptor) return ERROR_NOT_ENOUGH_MEMORY;
  if (!GetFileSecurityW(from, DACL_SECURITY_INFORMATION, descriptor.get(), needed, &needed)) {
    return GetLastError();
  }
  if (!SetFileSecurityW(to, DACL_SECURITY_INFORMATION, descriptor.get())) return GetLastError();
  return ERROR_SUCCESS;
}

// Creates the first free temporary name beside path, of the directory of
// dirLength characters. A name that is taken moves on to the next one.
DWORD CreateUniqueFile(const wchar_t* path, size_t dirLength, Replacement* replacement) {
  wchar_t* const text = replacement->path.text();
  DWORD error = ERROR_FILE_EXISTS;
  for (unsigned attempt = 0; attempt < kTempNameTries; ++attempt) {
    char name[kTempNameSize];
    // wsprintfA, not snprintf: the C99 printf that snprintf brings from the
    // static runtime would be a third of the DLL.
    const int nameLength = wsprintfA(name, "~sa%lx-%u.tmp", GetCurrentProcessId(), attempt);
    std::wmemcpy(text, path, dirLength);
    for (int i = 0; i <= nameLength; ++i) text[dirLength + i] = static_cast<wchar_t>(name[i]);
    error = UseLongFormIfNeeded(&replacement->path, dirLength + nameLength);
    if (error != ERROR_SUCCESS) return error;
    // Others may read it but not change it; DELETE lets a failed call remove
    // it even while a scanner holds it.
    *replacement->file.put() =
        CreateFileW(text, GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (replacement->file) return ERROR_SUCCESS;
    error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return error;
  }
  return ERROR_FILE_EXISTS;
}

DWORD Result(BOOL done) { return done ? ERROR_SUCCESS : GetLastError(); }

}  // namespace

UINT FileApiCodePage() { return AreFileApisANSI() ? CP_ACP : CP_OEMCP; }

DWORD ToWidePath(const char* path, WidePath* wide) {
  if (!path) path = "";
  if (!*AllocatePath(&wide->block)) return ERROR_NOT_ENOUGH_MEMORY;
  wchar_t* const text = wide->text();
  const size_t bytes = std::strlen(path);
  if (bytes == 0) {
    text[0] = L'\0';
    return ERROR_SUCCESS;
  }
  // Every byte gives at least half a character, so a longer text cannot fit.
  if (bytes >= 2 * kLongPathSize) return ERROR_FILENAME_EXCED_RANGE;
  const int length = MultiByteToWideChar(FileApiCodePage(), 0, path, static_cast<int>(bytes), text,
                                         static_cast<int>(kLongPathSize - 1));
  if (length == 0) {
    const DWORD error = GetLastError();
    return error == ERROR_INSUFFICIENT_BUFFER ? ERROR_FILENAME_EXCED_RANGE : error;
  }
  text[length] = L'\0';
  return UseLongFormIfNeeded(wide, static_cast<size_t>(length));
}

DWORD ToWidePath(const wchar_t* path, WidePath* wide) {
  if (!path) path = L"";
  if (!*AllocatePath(&wide->block)) return ERROR_NOT_ENOUGH_MEMORY;
  const size_t length = std::wcslen(path);
  if (length >= kLongPathSize) return ERROR_FILENAME_EXCED_RANGE;
  std::wmemcpy(wide->text(), path, length + 1);
  return UseLongFormIfNeeded(wide, length);
}

template <typename Unit>
bool Exists(const Unit* path) {
  WidePath wide;
  return ToWidePath(path, &wide) == ERROR_SUCCESS &&
         GetFileAttributesW(wide.get()) != INVALID_FILE_ATTRIBUTES;
}

bool PathExists(const char* path) { return Exists(path); }
bool PathExists(const wchar_t* path) { return Exists(path); }

DWORD AnsiToUtf16(const char* text, UniqueHeap* converted) {
  if (!text) return ERROR_SUCCESS;
  const UINT codePage = FileApiCodePage();
  const int length = MultiByteToWideChar(codePage, 0, text, -1, nullptr, 0);
  if (length == 0) return GetLastError();
  *converted->put() = HeapAlloc(GetProcessHeap(), 0, static_cast<SIZE_T>(length) * sizeof(wchar_t));
  if (!*converted) return ERROR_NOT_ENOUGH_MEMORY;
  if (!MultiByteToWideChar(codePage, 0, text, -1, static_cast<wchar_t*>(converted->get()),
                           length)) {
    return GetLastError();
  }
  return ERROR_SUCCESS;
}

DWORD Utf16ToUtf8(const wchar_t* text, UniqueHeap* converted) {
  if (!text) return ERROR_SUCCESS;
  const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (length == 0) return GetLastError();
  *converted->put() = HeapAlloc(GetProcessHeap(), 0, static_cast<SIZE_T>(length));
  if (!*converted) return ERROR_NOT_ENOUGH_MEMORY;
  if (!WideCharToMultiByte(CP_UTF8, 0, text, -1, static_cast<char*>(converted->get()), length,
                           nullptr, nullptr)) {
    return GetLastError();
  }
  return ERROR_SUCCESS;
}

int DecodeFileText(const char* bytes, int count, wchar_t* out, int capacity) {
  if (count == 0 || capacity < 1) {
    if (capacity >= 1) out[0] = L'\0';
    return 0;
  }
  int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes, count, out, capacity - 1);
  if (length == 0) {
    length = MultiByteToWideChar(FileApiCodePage(), 0, bytes, count, out, capacity - 1);
  }
  out[length] = L'\0';
  return length;
}

bool IsTransientError(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
         error == ERROR_ACCESS_DENIED;
}

DWORD OpenExisting(const wchar_t* path, DWORD access, DWORD share, RetryBudget& budget,
                   UniqueFile* file) {
  // A directory is refused at once, with the code its open would give; only
  // a file can be held for a moment.
  const DWORD attributes = GetFileAttributesW(path);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return ERROR_ACCESS_DENIED;
  }
  return Retried(budget, [&] {
    *file->put() = CreateFileW(path, access, share, nullptr, OPEN_EXISTING,
                               FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    return file->get() != INVALID_HANDLE_VALUE ? ERROR_SUCCESS : GetLastError();
  });
}

DWORD ReadAt(HANDLE file, unsigned long long offset, void* bytes, DWORD count, DWORD* got,
             RetryBudget& budget) {
  return Retried(budget, [&]() -> DWORD {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    *got = 0;
    if (ReadFile(file, bytes, count, got, &at)) return ERROR_SUCCESS;
    const DWORD error = GetLastError();
    // A read at an offset past the end fails with ERROR_HANDLE_EOF.
    return error == ERROR_HANDLE_EOF ? ERROR_SUCCESS : error;
  });
}

DWORD WriteAll(HANDLE file, const void* bytes, size_t count, RetryBudget& budget) {
  const char* from = static_cast<const char*>(bytes);
  while (count > 0) {
    const DWORD want = count > kWriteChunk ? kWriteChunk : static_cast<DWORD>(count);
    DWORD written = 0;
    const DWORD error =
        Retried(budget, [&] { return Result(WriteFile(file, from, want, &written, nullptr)); });
    if (error != ERROR_SUCCESS) return error;
    if (written != want) return ERROR_WRITE_FAULT;
    from += written;
    count -= written;
  }
  return ERROR_SUCCESS;
}

DWORD ReadInformation(const wchar_t* path, BY_HANDLE_FILE_INFORMATION* info, RetryBudget& budget) {
  UniqueFile file;
  // Backup semantics open a directory too, which the caller then refuses.
  const DWORD error = Retried(budget, [&] {
    *file.put() = CreateFileW(path, FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    return file ? ERROR_SUCCESS : GetLastError();
  });
  if (error != ERROR_SUCCESS) return error;
  return Result(GetFileInformationByHandle(file.get(), info));
}

DWORD CreateReplacement(const wchar_t* path, RetryBudget& budget, Replacement* replacement) {
  if (!*AllocatePath(&replacement->path.block)) return ERROR_NOT_ENOUGH_MEMORY;
  const size_t dirLength = DirectoryLength(path);
  if (dirLength + kTempNameSize >= kLongPathSize) return ERROR_FILENAME_EXCED_RANGE;
  return Retried(budget, [&] { return CreateUniqueFile(path, dirLength, replacement); });
}

DWORD PutReplacementInPlace(Replacement& replacement, const wchar_t* path, DWORD attributes,
                            RetryBudget& budget) {
  constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED |
                                    FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_TEMPORARY;
  const DWORD kept = attributes & kKeptAttributes;
  const wchar_t* const temp = replacement.path.get();
  DWORD error = Retried(budget, [&] { return CopyDacl(path, temp); });
  if (error != ERROR_SUCCESS) return error;
  error = Retried(budget, [&] {
    return Result(SetFileAttributesW(temp, kept ? kept : FILE_ATTRIBUTE_NORMAL));
  });
  if (error != ERROR_SUCCESS) return error;
  // Wine's ReplaceFile moves the original aside before moving the new file
  // in, so a kill between the two leaves no file at all, and it drops the
  // DACL; a rename over the original is atomic on both systems once the new
  // file carries what the original had. Our own handle, which shares delete,
  // does not stand in its way.
  error = Retried(budget, [&] {
    return Result(MoveFileExW(temp, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
  });
  if (error != ERROR_SUCCESS) return error;
  // In place now: the handle must not remove it.
  CloseHandle(replacement.file.release());
  return ERROR_SUCCESS;
}

}  // namespace setupaid
