#include "msi/journal.h"

#include <aclapi.h>
#include <sddl.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "msi/journal_record.h"

namespace setupaid {

namespace {

constexpr DWORD kWidePathUnits = 32768;
// Files are copied through a block of this size.
constexpr DWORD kCopyBlockBytes = 1 << 20;
// SYSTEM and the Administrators alone, for the folder and all it holds, not
// inherited from the folder above.
const wchar_t kJournalSecurity[] = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

bool Allocate(WidePath* path) {
  *path->block.put() = HeapAlloc(GetProcessHeap(), 0, kWidePathUnits * sizeof(wchar_t));
  if (!path->block) return false;
  path->text()[0] = L'\0';
  return true;
}

// Appends text to path; false when it does not fit.
bool Append(WidePath& path, const wchar_t* text) {
  const size_t length = lstrlenW(path.get());
  const size_t more = lstrlenW(text);
  if (length + more >= kWidePathUnits) return false;
  CopyMemory(path.text() + length, text, (more + 1) * sizeof(wchar_t));
  return true;
}

bool Copy(WidePath* path, const wchar_t* from) { return Allocate(path) && Append(*path, from); }

// The machine's ProgramData folder, as the system records it.
bool ProgramDataFolder(WidePath* folder) {
  if (!Allocate(folder)) return false;
  wchar_t raw[MAX_PATH];
  DWORD bytes = sizeof raw - sizeof(wchar_t);
  DWORD type = 0;
  const LSTATUS status = RegGetValueW(
      HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList",
      L"ProgramData", RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, &type, raw, &bytes);
  DWORD units = 0;
  if (status == ERROR_SUCCESS) {
    units = ExpandEnvironmentStringsW(raw, folder->text(), kWidePathUnits);
  } else {
    units = GetEnvironmentVariableW(L"ProgramData", folder->text(), kWidePathUnits);
    if (units) ++units;
  }
  return units > 1 && units <= kWidePathUnits;
}

// A GUID in braces: what a ProductCode is, and nothing that could step out
// of the folder.
bool IsBracedGuid(const wchar_t* text) {
  static const char kShape[] = "{hhhhhhhh-hhhh-hhhh-hhhh-hhhhhhhhhhhh}";
  for (size_t i = 0; i < sizeof kShape - 1; ++i) {
    const wchar_t c = text[i];
    if (kShape[i] == 'h') {
      if (!((c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'F') || (c >= L'a' && c <= L'f'))) {
        return false;
      }
    } else if (c != static_cast<wchar_t>(kShape[i])) {
      return false;
    }
  }
  return text[sizeof kShape - 1] == L'\0';
}

bool SameSid(PSID a, WELL_KNOWN_SID_TYPE kind) {
  BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof sid;
  return CreateWellKnownSid(kind, nullptr, sid, &size) && EqualSid(a, sid);
}

// Whether the object's owner is SYSTEM, the Administrators or this process's
// own user: no one else may have put records where a rollback, which may
// run as SYSTEM, would restore them from.
bool OwnedByTrusted(HANDLE object) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(object, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                      nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  bool trusted =
      owner && (SameSid(owner, WinLocalSystemSid) || SameSid(owner, WinBuiltinAdministratorsSid));
  if (owner && !trusted) {
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
      UniqueHandle tokenOwner(token);
      union {
        TOKEN_USER user;
        BYTE bytes[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
      } self;
      DWORD got = 0;
      trusted = GetTokenInformation(token, TokenUser, &self, sizeof self, &got) &&
                EqualSid(owner, self.user.User.Sid);
    }
  }
  LocalFree(descriptor);
  return trusted;
}

// Opens a folder to look at its owner.
bool FolderOwnedByTrusted(const wchar_t* path) {
  UniqueFile folder(CreateFileW(path, READ_CONTROL,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return folder && OwnedByTrusted(folder.get());
}

// Makes one folder of the journal with its DACL, or takes the one that is
// there when its owner can be trusted.
DWORD MakeFolder(const wchar_t* path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kJournalSecurity, SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    return GetLastError();
  }
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  DWORD error = CreateDirectoryW(path, &attributes) ? ERROR_SUCCESS : GetLastError();
  LocalFree(descriptor);
  if (error == ERROR_ALREADY_EXISTS) {
    const DWORD kind = GetFileAttributesW(path);
    if (kind == INVALID_FILE_ATTRIBUTES || !(kind & FILE_ATTRIBUTE_DIRECTORY) ||
        (kind & FILE_ATTRIBUTE_REPARSE_POINT) || !FolderOwnedByTrusted(path)) {
      return ERROR_ACCESS_DENIED;
    }
    error = ERROR_SUCCESS;
  }
  return error;
}

// Makes the journal's folders down to folder: …\setupaid, …\rollback and
// the install's own; the ProgramData folder above them is the system's.
DWORD MakeJournalFolders(const WidePath& folder) {
  WidePath level;
  if (!Copy(&level, folder.get())) return ERROR_NOT_ENOUGH_MEMORY;
  wchar_t* text = level.text();
  // The last two separators, before "rollback" and before the install's.
  wchar_t* cuts[2] = {nullptr, nullptr};
  for (wchar_t* at = text; *at; ++at) {
    if (*at == L'\\') {
      cuts[1] = cuts[0];
      cuts[0] = at;
    }
  }
  if (!cuts[1]) return ERROR_BAD_PATHNAME;
  for (wchar_t* cut : {cuts[1], cuts[0]}) {
    *cut = L'\0';
    const DWORD error = MakeFolder(text);
    *cut = L'\\';
    if (error != ERROR_SUCCESS) return error;
  }
  return MakeFolder(text);
}

// Removes folder and the two levels above it (rollback, setupaid) when
// each is empty.
void RemoveEmptyFolders(const WidePath& folder) {
  WidePath level;
  if (!Copy(&level, folder.get())) return;
  for (int i = 0; i < 3; ++i) {
    if (!RemoveDirectoryW(level.get())) return;
    wchar_t* last = nullptr;
    for (wchar_t* at = level.text(); *at; ++at) {
      if (*at == L'\\') last = at;
    }
    if (!last) return;
    *last = L'\0';
  }
}

// Runs step with the file layer's retries of a file that another program
// holds (5 s); adds the time spent waiting to *waitedMs when the step had to
// be tried again.
template <typename Step>
DWORD WaitingOutHolds(DWORD* waitedMs, Step&& step) {
  RetryBudget budget;
  unsigned tries = 0;
  const DWORD error = Retried(budget, [&] {
    ++tries;
    return step();
  });
  if (tries > 1) *waitedMs += static_cast<DWORD>(GetTickCount64() - budget.start) + 1;
  return error;
}

DWORD WriteBytes(HANDLE file, const void* bytes, DWORD count, uint32_t* crc) {
  DWORD wrote = 0;
  if (!WriteFile(file, bytes, count, &wrote, nullptr)) return GetLastError();
  if (wrote != count) return ERROR_WRITE_FAULT;
  if (crc) *crc = Crc32(*crc, bytes, count);
  return ERROR_SUCCESS;
}

DWORD ReadBytes(HANDLE file, void* bytes, DWORD count, uint32_t* crc) {
  DWORD got = 0;
  if (!ReadFile(file, bytes, count, &got, nullptr)) return GetLastError();
  if (got != count) return ERROR_HANDLE_EOF;
  if (crc) *crc = Crc32(*crc, bytes, count);
  return ERROR_SUCCESS;
}

// Copies count bytes from one open file to another through block.
DWORD CopyBytes(HANDLE from, HANDLE to, uint64_t count, void* block, uint32_t* crc) {
  while (count > 0) {
    const DWORD piece = count < kCopyBlockBytes ? static_cast<DWORD>(count) : kCopyBlockBytes;
    uint32_t* readCrc = crc;
    DWORD error = ReadBytes(from, block, piece, readCrc);
    if (error == ERROR_SUCCESS) error = WriteBytes(to, block, piece, nullptr);
    if (error != ERROR_SUCCESS) return error;
    count -= piece;
  }
  return ERROR_SUCCESS;
}

// The sequence numbers of folder's records, written and half-written, in
// *numbers (a heap block), *count of them.
struct RecordList {
  UniqueHeap block;
  uint32_t count = 0;
  uint32_t capacity = 0;
  uint32_t* numbers() const { return static_cast<uint32_t*>(block.get()); }
};

// Lists folder's records; only written ones (".rec"), or only half-written
// ones (".tmp"). A folder that is not there holds none.
DWORD ListRecords(const WidePath& folder, bool written, RecordList* list) {
  WidePath pattern;
  if (!Copy(&pattern, folder.get()) || !Append(pattern, L"\\*")) return ERROR_NOT_ENOUGH_MEMORY;
  WIN32_FIND_DATAW found;
  UniqueFind find(FindFirstFileW(pattern.get(), &found));
  if (!find) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ERROR_SUCCESS : error;
  }
  do {
    uint32_t sequence = 0;
    bool isWritten = false;
    if (!ParseRecordName(reinterpret_cast<const char16_t*>(found.cFileName), &sequence,
                         &isWritten) ||
        isWritten != written) {
      continue;
    }
    if (list->count == list->capacity) {
      const uint32_t capacity = list->capacity ? list->capacity * 2 : 64;
      void* grown = list->block ? HeapReAlloc(GetProcessHeap(), 0, list->block.get(),
                                              capacity * sizeof(uint32_t))
                                : HeapAlloc(GetProcessHeap(), 0, capacity * sizeof(uint32_t));
      if (!grown) return ERROR_NOT_ENOUGH_MEMORY;
      list->block.release();
      *list->block.put() = grown;
      list->capacity = capacity;
    }
    list->numbers()[list->count++] = sequence;
  } while (FindNextFileW(find.get(), &found));
  return ERROR_SUCCESS;
}

// Puts the numbers in order, newest first or oldest first. An install keeps
// a few records, so a plain insertion sort does.
void SortRecords(RecordList& list, bool newestFirst) {
  uint32_t* numbers = list.numbers();
  for (uint32_t i = 1; i < list.count; ++i) {
    const uint32_t number = numbers[i];
    uint32_t j = i;
    for (; j > 0 && (newestFirst ? numbers[j - 1] < number : numbers[j - 1] > number); --j) {
      numbers[j] = numbers[j - 1];
    }
    numbers[j] = number;
  }
}

bool RecordPath(const WidePath& folder, uint32_t sequence, bool written, WidePath* path) {
  char16_t name[kRecordNameUnits];
  FormatRecordName(sequence, written, name);
  return Copy(path, folder.get()) && Append(*path, L"\\") &&
         Append(*path, reinterpret_cast<const wchar_t*>(name));
}

// Deletes the records that a process ended while writing: their files were
// not touched yet.
void DeleteHalfWritten(const WidePath& folder) {
  RecordList list;
  if (ListRecords(folder, false, &list) != ERROR_SUCCESS) return;
  for (uint32_t i = 0; i < list.count; ++i) {
    WidePath path;
    if (RecordPath(folder, list.numbers()[i], false, &path)) DeleteFileW(path.get());
  }
}

// Writes the record of the open original into the new file record.
DWORD WriteRecord(HANDLE original, const wchar_t* path, const BY_HANDLE_FILE_INFORMATION& info,
                  const void* security, DWORD securityBytes, HANDLE record) {
  JournalHeader header;
  header.attributes = info.dwFileAttributes;
  header.pathUnits = static_cast<uint32_t>(lstrlenW(path));
  header.securityBytes = securityBytes;
  header.contentBytes = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (header.pathUnits == 0 || header.pathUnits > kJournalMostPathUnits) return ERROR_BAD_PATHNAME;
  unsigned char head[kJournalHeaderBytes];
  EncodeJournalHeader(header, head);
  uint32_t crc = 0;
  DWORD error = WriteBytes(record, head, sizeof head, &crc);
  if (error == ERROR_SUCCESS) error = WriteBytes(record, path, header.pathUnits * 2, &crc);
  if (error == ERROR_SUCCESS && securityBytes) {
    error = WriteBytes(record, security, securityBytes, &crc);
  }
  if (error != ERROR_SUCCESS) return error;
  UniqueHeap block(HeapAlloc(GetProcessHeap(), 0, kCopyBlockBytes));
  if (!block) return ERROR_NOT_ENOUGH_MEMORY;
  error = CopyBytes(original, record, header.contentBytes, block.get(), &crc);
  if (error != ERROR_SUCCESS) return error;
  // The file must end where its size said.
  DWORD extra = 0;
  char probe;
  if (ReadFile(original, &probe, 1, &extra, nullptr) && extra != 0) return ERROR_INVALID_DATA;
  unsigned char trailer[kJournalTrailerBytes];
  for (int i = 0; i < 4; ++i) trailer[i] = static_cast<unsigned char>(crc >> (8 * i));
  error = WriteBytes(record, trailer, sizeof trailer, nullptr);
  if (error != ERROR_SUCCESS) return error;
  if (!FlushFileBuffers(record)) return GetLastError();
  return ERROR_SUCCESS;
}

DWORD NextSequence(const WidePath& folder, uint32_t* sequence) {
  RecordList list;
  const DWORD error = ListRecords(folder, true, &list);
  if (error != ERROR_SUCCESS) return error;
  uint32_t next = 1;
  for (uint32_t i = 0; i < list.count; ++i) {
    if (list.numbers()[i] >= next) next = list.numbers()[i] + 1;
  }
  *sequence = next;
  return ERROR_SUCCESS;
}

// One record read back: the file's path and descriptor, and the open record
// at the start of the file's bytes.
struct OpenRecord {
  UniqueFile file;
  JournalHeader header;
  WidePath path;
  UniqueHeap security;
  uint32_t crc = 0;
};

DWORD ReadRecordHead(const wchar_t* recordPath, OpenRecord* record) {
  *record->file.put() = CreateFileW(recordPath, GENERIC_READ | READ_CONTROL, FILE_SHARE_READ,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (!record->file) return GetLastError();
  const HANDLE file = record->file.get();
  if (!OwnedByTrusted(file)) return ERROR_ACCESS_DENIED;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size)) return GetLastError();
  unsigned char head[kJournalHeaderBytes];
  DWORD error = ReadBytes(file, head, sizeof head, &record->crc);
  if (error != ERROR_SUCCESS) return ERROR_INVALID_DATA;
  if (!DecodeJournalHeader(head, static_cast<uint64_t>(size.QuadPart), &record->header)) {
    return ERROR_INVALID_DATA;
  }
  if (!Allocate(&record->path)) return ERROR_NOT_ENOUGH_MEMORY;
  const uint32_t units = record->header.pathUnits;
  error = ReadBytes(file, record->path.text(), units * 2, &record->crc);
  if (error != ERROR_SUCCESS) return ERROR_INVALID_DATA;
  record->path.text()[units] = L'\0';
  if (lstrlenW(record->path.get()) != static_cast<int>(units)) return ERROR_INVALID_DATA;
  if (record->header.securityBytes) {
    *record->security.put() = HeapAlloc(GetProcessHeap(), 0, record->header.securityBytes);
    if (!record->security) return ERROR_NOT_ENOUGH_MEMORY;
    error = ReadBytes(file, record->security.get(), record->header.securityBytes, &record->crc);
    if (error != ERROR_SUCCESS) return ERROR_INVALID_DATA;
    if (!IsValidSecurityDescriptor(record->security.get())) return ERROR_INVALID_DATA;
  }
  return ERROR_SUCCESS;
}

// Puts one record's file back: its bytes into a new file beside it, checked
// against the record's CRC, put in its place, then its DACL and attributes.
DWORD RestoreRecord(OpenRecord& record) {
  const wchar_t* target = record.path.get();
  WidePath temporary;
  if (!Copy(&temporary, target) || !Append(temporary, L".setupaid-restore")) {
    return ERROR_FILENAME_EXCED_RANGE;
  }
  DWORD error = ERROR_SUCCESS;
  {
    UniqueTempFile restored(CreateFileW(temporary.get(), GENERIC_WRITE | DELETE, 0, nullptr,
                                        CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!restored) return GetLastError();
    UniqueHeap block(HeapAlloc(GetProcessHeap(), 0, kCopyBlockBytes));
    if (!block) return ERROR_NOT_ENOUGH_MEMORY;
    error = CopyBytes(record.file.get(), restored.get(), record.header.contentBytes, block.get(),
                      &record.crc);
    if (error != ERROR_SUCCESS) return error;
    unsigned char trailer[kJournalTrailerBytes];
    error = ReadBytes(record.file.get(), trailer, sizeof trailer, nullptr);
    if (error != ERROR_SUCCESS) return ERROR_INVALID_DATA;
    uint32_t kept = 0;
    for (int i = 3; i >= 0; --i) kept = (kept << 8) | trailer[i];
    if (kept != record.crc) return ERROR_CRC;
    if (!FlushFileBuffers(restored.get())) return GetLastError();
    // Closed without being removed: the move below takes it, or the removal
    // after a failed move does.
    CloseHandle(restored.release());
  }
  // A read-only file cannot be replaced; its own attributes come back below.
  SetFileAttributesW(target, FILE_ATTRIBUTE_NORMAL);
  DWORD waited = 0;
  error = WaitingOutHolds(&waited, [&] {
    return MoveFileExW(temporary.get(), target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
               ? ERROR_SUCCESS
               : GetLastError();
  });
  if (error != ERROR_SUCCESS) {
    DeleteFileW(temporary.get());
    return error;
  }
  if (record.security &&
      !SetFileSecurityW(target, DACL_SECURITY_INFORMATION, record.security.get())) {
    return GetLastError();
  }
  if (!SetFileAttributesW(
          target, record.header.attributes ? record.header.attributes : FILE_ATTRIBUTE_NORMAL)) {
    return GetLastError();
  }
  return ERROR_SUCCESS;
}

}  // namespace

DWORD FindJournal(const MsiApi& api, MsiHandle install, WidePath* folder) {
  UniqueHeap productCode;
  DWORD error = ReadProperty(api, install, L"ProductCode", &productCode);
  if (error != ERROR_SUCCESS) return error;
  const wchar_t* code = static_cast<const wchar_t*>(productCode.get());
  if (!IsBracedGuid(code)) return ERROR_INVALID_DATA;
  if (!ProgramDataFolder(folder)) return ERROR_PATH_NOT_FOUND;
  if (!Append(*folder, L"\\setupaid\\rollback\\") || !Append(*folder, code)) {
    return ERROR_FILENAME_EXCED_RANGE;
  }
  return ERROR_SUCCESS;
}

DWORD KeepOriginal(const WidePath& folder, const wchar_t* path, KeptOriginal* kept) {
  kept->waitedMs = 0;
  // Others may read the file meanwhile, but not change it.
  UniqueFile original;
  DWORD error = WaitingOutHolds(&kept->waitedMs, [&] {
    *original.put() = CreateFileW(path, GENERIC_READ | READ_CONTROL, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    return original ? ERROR_SUCCESS : GetLastError();
  });
  if (error != ERROR_SUCCESS) return error;
  if (!GetFileInformationByHandle(original.get(), &kept->before)) return GetLastError();
  if (kept->before.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return ERROR_ACCESS_DENIED;
  FileDacl security;
  error = ReadFileDacl(original.get(), &security);
  if (error != ERROR_SUCCESS) return error;
  const DWORD securityBytes = GetSecurityDescriptorLength(security.descriptor);
  if (securityBytes > kJournalMostSecurityBytes) return ERROR_INVALID_DATA;

  error = MakeJournalFolders(folder);
  if (error != ERROR_SUCCESS) return error;
  uint32_t sequence = 0;
  error = NextSequence(folder, &sequence);
  if (error != ERROR_SUCCESS) return error;
  WidePath halfWritten;
  if (!RecordPath(folder, sequence, false, &halfWritten) ||
      !RecordPath(folder, sequence, true, &kept->record)) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  {
    UniqueTempFile record(CreateFileW(halfWritten.get(), GENERIC_WRITE | DELETE, 0, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!record) return GetLastError();
    error = WriteRecord(original.get(), path, kept->before, security.descriptor, securityBytes,
                        record.get());
    if (error != ERROR_SUCCESS) return error;
    CloseHandle(record.release());
  }
  if (!MoveFileExW(halfWritten.get(), kept->record.get(), MOVEFILE_WRITE_THROUGH)) {
    error = GetLastError();
    DeleteFileW(halfWritten.get());
    return error;
  }
  return ERROR_SUCCESS;
}

bool ChangedSinceKept(const wchar_t* path, const KeptOriginal& kept) {
  UniqueFile file(CreateFileW(path, GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  BY_HANDLE_FILE_INFORMATION now{};
  if (!file || !GetFileInformationByHandle(file.get(), &now)) return true;
  const BY_HANDLE_FILE_INFORMATION& before = kept.before;
  const bool sameFile = now.nFileIndexHigh == before.nFileIndexHigh &&
                        now.nFileIndexLow == before.nFileIndexLow &&
                        now.dwVolumeSerialNumber == before.dwVolumeSerialNumber &&
                        CompareFileTime(&now.ftLastWriteTime, &before.ftLastWriteTime) == 0;
  if (now.nFileSizeHigh != before.nFileSizeHigh || now.nFileSizeLow != before.nFileSizeLow ||
      now.dwFileAttributes != before.dwFileAttributes) {
    return true;
  }
  if (sameFile) return false;
  // An edit that dropped a line and appended the same one again gives a new
  // file of the same bytes: that changed nothing.
  OpenRecord record;
  if (ReadRecordHead(kept.record.get(), &record) != ERROR_SUCCESS) return true;
  UniqueHeap block(HeapAlloc(GetProcessHeap(), 0, 2 * kCopyBlockBytes));
  if (!block) return true;
  char* theirs = static_cast<char*>(block.get());
  char* ours = theirs + kCopyBlockBytes;
  uint64_t left = record.header.contentBytes;
  while (left > 0) {
    const DWORD piece = left < kCopyBlockBytes ? static_cast<DWORD>(left) : kCopyBlockBytes;
    if (ReadBytes(record.file.get(), theirs, piece, nullptr) != ERROR_SUCCESS ||
        ReadBytes(file.get(), ours, piece, nullptr) != ERROR_SUCCESS ||
        std::memcmp(theirs, ours, piece) != 0) {
      return true;
    }
    left -= piece;
  }
  return false;
}

void DropKept(const KeptOriginal& kept) { DeleteFileW(kept.record.get()); }

DWORD RestoreJournal(const WidePath& folder, JournalReport report, void* context) {
  DeleteHalfWritten(folder);
  RecordList list;
  DWORD first = ListRecords(folder, true, &list);
  if (first != ERROR_SUCCESS) return first;
  SortRecords(list, true);
  for (uint32_t i = 0; i < list.count; ++i) {
    WidePath recordPath;
    if (!RecordPath(folder, list.numbers()[i], true, &recordPath)) return ERROR_NOT_ENOUGH_MEMORY;
    OpenRecord record;
    DWORD error = ReadRecordHead(recordPath.get(), &record);
    if (error == ERROR_SUCCESS) error = RestoreRecord(record);
    report(context, record.path.block ? record.path.get() : nullptr, error);
    record.file.reset();
    if (error == ERROR_SUCCESS) {
      if (!DeleteFileW(recordPath.get())) error = GetLastError();
    }
    if (error != ERROR_SUCCESS && first == ERROR_SUCCESS) first = error;
  }
  RemoveEmptyFolders(folder);
  return first;
}

DWORD DiscardJournal(const WidePath& folder, JournalReport report, void* context) {
  DeleteHalfWritten(folder);
  RecordList list;
  DWORD first = ListRecords(folder, true, &list);
  if (first != ERROR_SUCCESS) return first;
  SortRecords(list, false);
  for (uint32_t i = 0; i < list.count; ++i) {
    WidePath recordPath;
    if (!RecordPath(folder, list.numbers()[i], true, &recordPath)) return ERROR_NOT_ENOUGH_MEMORY;
    DWORD error;
    {
      OpenRecord record;
      error = ReadRecordHead(recordPath.get(), &record);
      report(context, record.path.block ? record.path.get() : nullptr,
             error == ERROR_SUCCESS ? ERROR_SUCCESS : error);
    }
    // A record is deleted whatever it holds: a commit keeps nothing.
    if (!DeleteFileW(recordPath.get()))
      error = GetLastError();
    else
      error = ERROR_SUCCESS;
    if (error != ERROR_SUCCESS && first == ERROR_SUCCESS) first = error;
  }
  RemoveEmptyFolders(folder);
  return first;
}

}  // namespace setupaid
