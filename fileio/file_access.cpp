#include "fileio/file_access.h"

#include <cstring>
#include <cwchar>

namespace setupaid {
namespace {

// The largest single write; WriteFile takes a DWORD count.
constexpr size_t kWriteChunk = 1 << 20;
// A replacement's name carries the whole name of a file of up to this many
// characters; a longer one is cut to its first kNameKept, and a hash of the
// whole follows, so that the name stays far below the file system's limit
// (255 characters; 255 bytes of UTF-8 under Wine).
constexpr size_t kNameWhole = 64;
constexpr size_t kNameKept = 40;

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

// The part of a replacement's name after "~sa" and its digits: '-', the
// target's name
// (or its first kNameKept characters and the hash of all of it) and ".tmp".
size_t TempNameTail(const wchar_t* name, wchar_t* tail) {
  size_t length = std::wcslen(name);
  size_t at = 0;
  tail[at++] = L'-';
  if (length <= kNameWhole) {
    std::wmemcpy(tail + at, name, length);
    at += length;
  } else {
    // FNV-1a over the units.
    unsigned long long hash = 14695981039346656037ull;
    for (size_t i = 0; i < length; ++i) hash = (hash ^ name[i]) * 1099511628211ull;
    size_t kept = kNameKept;
    // Never half of a surrogate pair.
    if (name[kept - 1] >= 0xD800 && name[kept - 1] <= 0xDBFF) --kept;
    std::wmemcpy(tail + at, name, kept);
    at += kept;
    at += wsprintfW(tail + at, L"-%08lX%08lX", static_cast<DWORD>(hash >> 32),
                    static_cast<DWORD>(hash));
  }
  std::wmemcpy(tail + at, L".tmp", 5);
  return at + 4;
}

// Whether name is "~sa", kUniqueDigits hex digits, then tail, in any letter
// case, as the file system compares names.
bool IsTempName(const wchar_t* name, const wchar_t* tail, size_t tailLength) {
  const size_t length = std::wcslen(name);
  if (length != 3 + kUniqueDigits + tailLength) return false;
  if (CompareStringOrdinal(name, 3, L"~sa", 3, TRUE) != CSTR_EQUAL) return false;
  for (size_t i = 3; i < 3 + kUniqueDigits; ++i) {
    const wchar_t c = name[i];
    if (!((c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'F') || (c >= L'a' && c <= L'f'))) {
      return false;
    }
  }
  return CompareStringOrdinal(name + 3 + kUniqueDigits, static_cast<int>(tailLength), tail,
                              static_cast<int>(tailLength), TRUE) == CSTR_EQUAL;
}

// One listing of the folder for the edit: the dead editors' leftovers of
// the file, removed, and the file's own entry, to tell that the file the
// edit holds is the folder's entry of that name.
struct LeftoverSweep {
  const Folder* folder;
  const wchar_t* name;
  const wchar_t* tail;
  size_t tailLength;
  const wchar_t* own;
  bool found;
  DWORD attributes;
  ULONGLONG index;
};

bool SweepEntry(void* context, const FolderEntry& entry) {
  LeftoverSweep& sweep = *static_cast<LeftoverSweep*>(context);
  if (CompareStringOrdinal(entry.name, -1, sweep.name, -1, TRUE) == CSTR_EQUAL) {
    sweep.found = true;
    sweep.attributes = entry.attributes;
    sweep.index = entry.index;
  } else if (!(entry.attributes & FILE_ATTRIBUTE_DIRECTORY) &&
             IsTempName(entry.name, sweep.tail, sweep.tailLength) &&
             std::wcscmp(entry.name, sweep.own) != 0) {
    // One that is not a plain file of ours, or that another program holds,
    // stays.
    RemoveInFolder(*sweep.folder, entry.name);
  }
  return true;
}

// Lists the folder for the file `name` and its replacements: removes those
// that dead editors left, all but `own` (the caller holds the file's edit
// lock, so no live editor owns one of them), and checks, for a guarded
// caller, that original is the folder's own entry of the name, as a final
// path cannot tell under Wine when the names change meanwhile (the open's
// final path check finds a link that stays put; Wine lists a link to a file
// as that file).
DWORD SweepFolder(const Folder& folder, HANDLE original, const wchar_t* name, const wchar_t* tail,
                  size_t tailLength, const wchar_t* own) {
  // Every replacement's name holds the file's first kNameKept characters at
  // least, and so does the file's.
  wchar_t mask[kNameKept + 3];
  size_t kept = std::wcslen(name);
  if (kept > kNameKept) kept = kNameKept;
  mask[0] = L'*';
  std::wmemcpy(mask + 1, name, kept);
  mask[kept + 1] = L'*';
  mask[kept + 2] = L'\0';
  LeftoverSweep sweep{&folder, name, tail, tailLength, own, false, 0, 0};
  DWORD error = ListFolderEntries(folder, mask, SweepEntry, &sweep);
  if (error != ERROR_SUCCESS || !folder.caller.guarded) return error;
  ULONGLONG index = 0;
  if ((error = ReadFileIndex(original, &index)) != ERROR_SUCCESS) return error;
  if (sweep.found && !(sweep.attributes & FILE_ATTRIBUTE_REPARSE_POINT) && sweep.index == index) {
    return ERROR_SUCCESS;
  }
  FolderFacts facts;
  ReadFolderFacts(folder.handle(), folder.caller, &facts);
  if (MayFollow(true, facts)) return ERROR_SUCCESS;
  TraceLinkRefused(folder, name);
  return ERROR_REPARSE_POINT_ENCOUNTERED;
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
DWORD ToFull(const Unit* path, WidePath* full) {
  WidePath wide;
  const DWORD error = ToWidePath(path, &wide);
  if (error != ERROR_SUCCESS) return error;
  if (!full->get() && !*AllocatePath(&full->block)) return ERROR_NOT_ENOUGH_MEMORY;
  const DWORD units = GetFullPathNameW(wide.get(), kLongPathSize, full->text(), nullptr);
  if (units == 0) return GetLastError();
  return units < kLongPathSize ? ERROR_SUCCESS : ERROR_FILENAME_EXCED_RANGE;
}

DWORD ToFullWidePath(const char* path, WidePath* full) { return ToFull(path, full); }
DWORD ToFullWidePath(const wchar_t* path, WidePath* full) { return ToFull(path, full); }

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
    // The file pointer, not an OVERLAPPED offset: Wine asks its server
    // whether a completion port waits for every read that passes one.
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    *got = 0;
    if (!SetFilePointerEx(file, at, nullptr, FILE_BEGIN)) return GetLastError();
    if (ReadFile(file, bytes, count, got, nullptr)) return ERROR_SUCCESS;
    const DWORD error = GetLastError();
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

DWORD ReadFileDacl(HANDLE file, FileDacl* dacl) {
  dacl->descriptor =
      ReadSecurity(file, DACL_SECURITY_INFORMATION, dacl->room, sizeof dacl->room, &dacl->heap);
  return dacl->descriptor ? ERROR_SUCCESS : GetLastError();
}

DWORD CreateReplacement(HANDLE original, const Folder& folder, const wchar_t* name,
                        RetryBudget& budget, Replacement* replacement) {
  // The DACL from the handle the edit holds: no open of the original by its
  // path, and none of the replacement to set it afterwards.
  FileDacl dacl;
  const DWORD error = ReadFileDacl(original, &dacl);
  if (error != ERROR_SUCCESS) return error;
  return CreateReplacementWithDacl(original, dacl.descriptor, folder, name, budget, replacement);
}

DWORD CreateReplacementWithDacl(HANDLE original, void* security, const Folder& folder,
                                const wchar_t* name, RetryBudget& budget,
                                Replacement* replacement) {
  wchar_t tail[kReplacementNameSize];
  const size_t tailLength = TempNameTail(name, tail);
  // Others may read it but not change it; DELETE lets a failed call remove
  // it even while a scanner holds it, and lets it be renamed.
  UniqueFile created;
  const DWORD error = Retried(budget, [&] {
    return CreateUniqueInFolder(folder, L"~sa", tail, GENERIC_WRITE | DELETE,
                                FILE_SHARE_READ | FILE_SHARE_DELETE, security, &created,
                                replacement->name, kReplacementNameSize);
  });
  if (error != ERROR_SUCCESS) return error;
  *replacement->file.put() = created.release();
  return SweepFolder(folder, original, name, tail, tailLength, replacement->name);
}

DWORD FinishReplacement(Replacement& replacement, const FILETIME& creationTime, DWORD attributes) {
  constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED |
                                    FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_TEMPORARY;
  const DWORD kept = attributes & kKeptAttributes;
  // Times of zero stay as they are.
  FILE_BASIC_INFO basic{};
  basic.CreationTime.QuadPart = static_cast<LONGLONG>(
      (static_cast<ULONGLONG>(creationTime.dwHighDateTime) << 32) | creationTime.dwLowDateTime);
  basic.FileAttributes = kept ? kept : FILE_ATTRIBUTE_NORMAL;
  const HANDLE file = replacement.file.get();
  if (!SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic)) {
    return GetLastError();
  }
  return Result(FlushFileBuffers(file));
}

DWORD PutReplacementInPlace(Replacement& replacement, const Folder& folder, const wchar_t* name,
                            RetryBudget& budget) {
  // Wine's ReplaceFile moves the original aside before moving the new file
  // in, so a kill between the two leaves no file at all, and it drops the
  // DACL; a rename over the original is atomic on both systems once the new
  // file carries what the original had. It goes by the replacement's handle
  // into the folder's: no path is resolved again.
  const DWORD error =
      Retried(budget, [&] { return RenameInFolder(replacement.file.get(), folder, name, true); });
  if (error != ERROR_SUCCESS) return error;
  // In place now: the handle must not remove it.
  CloseHandle(replacement.file.release());
  return ERROR_SUCCESS;
}

}  // namespace setupaid
