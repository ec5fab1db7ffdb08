#include "journal/journal.h"

#include <aclapi.h>
#include <sddl.h>
#include <winternl.h>

#include <cstdint>
#include <cstring>
#include <cwchar>

#include "fileio/file_access.h"
#include "journal/journal_rule.h"
#include "trace/trace.h"

namespace setupaid {

namespace {

constexpr DWORD kWidePathUnits = kLongPathSize;
// Files are copied through a block of this size.
constexpr DWORD kCopyBlockBytes = 1 << 20;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// What the journal does with one of its folders: list it, open and create
// in it, look at its owner and DACL.
constexpr DWORD kLevelAccess =
    FILE_LIST_DIRECTORY | FILE_ADD_FILE | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | READ_CONTROL;
// SYSTEM and the Administrators alone, for the folder and all it holds, not
// inherited from the folder above; owned by the Administrators. A token
// that may not name that owner makes it its own (the check then decides).
const wchar_t* const kLevelSecurity[] = {L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)",
                                         L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)"};
// The levels above a journal's own folder, under ProgramData.
const wchar_t* const kUpperLevels[] = {L"setupaid", L"rollback"};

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

// The facts of the folder opened as name under parent (under Wine an open
// follows a link even when asked not to, so the final path tells). The
// DACL's protection itself is not read: Wine keeps none, and on Windows an
// unprotected one under ProgramData inherits the Users' right to add, which
// othersMayChange shows.
DWORD ReadLevelFacts(const Folder& parent, const wchar_t* name, HANDLE level,
                     JournalLevelFacts* facts) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandleEx(level, FileAttributeTagInfo, &tag, sizeof tag)) {
    return GetLastError();
  }
  facts->folder = (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                  !(tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
  DWORD error = LiesInFolder(parent.at, level, name, &facts->inParent);
  if (error != ERROR_SUCCESS) return error;
  FolderFacts folder;
  error = ReadFolderFacts(level, parent.caller, &folder);
  if (error != ERROR_SUCCESS) return error;
  facts->owner = folder.owner;
  facts->othersMayChange = folder.othersMayChange;
  return ERROR_SUCCESS;
}

DWORD MakeLevel(const Folder& parent, const wchar_t* name, UniqueFile* level) {
  DWORD error = ERROR_INVALID_OWNER;
  for (const wchar_t* text : kLevelSecurity) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text, SDDL_REVISION_1, &descriptor,
                                                              nullptr)) {
      return GetLastError();
    }
    error = OpenRelative(parent.handle(), name, kLevelAccess, kShareAll, FILE_CREATE,
                         FILE_DIRECTORY_FILE, descriptor, level->put());
    LocalFree(descriptor);
    if (error != ERROR_INVALID_OWNER) break;
  }
  return error;
}

// Moves the entry name of parent aside, under a name of its own, so that a
// fresh folder can take its place. Only the entry itself is moved: where an
// open reaches something else through it (a link, under Wine), nothing is.
DWORD MoveAside(const Folder& parent, const wchar_t* name) {
  UniqueFile entry;
  DWORD error = OpenRelative(parent.handle(), name, DELETE | FILE_READ_ATTRIBUTES, kShareAll,
                             FILE_OPEN, FILE_OPEN_REPARSE_POINT, nullptr, entry.put());
  if (error != ERROR_SUCCESS) return error;
  bool inFolder = false;
  error = LiesInFolder(parent.at, entry.get(), name, &inFolder);
  if (error != ERROR_SUCCESS) return error;
  if (!inFolder) return ERROR_REPARSE_POINT_ENCOUNTERED;
  wchar_t aside[kJournalNameSize + 32];
  error = ERROR_FILE_EXISTS;
  for (DWORD attempt = 0;
       attempt < 8 && (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS); ++attempt) {
    wsprintfW(aside, L"%s.%08lX%04lX.refused", name, GetTickCount(),
              (GetCurrentProcessId() + attempt) & 0xFFFF);
    error = RenameInFolder(entry.get(), parent, aside, false);
  }
  TraceEvent event("journal folder moved aside: not a folder of SYSTEM or the Administrators");
  event.Path("folder", name).Path("aside", aside);
  if (error != ERROR_SUCCESS) event.Error(error);
  return error;
}

// Opens the level name under parent into *level, checked, making it when
// create and it is missing; *missing when it is not there and not made.
DWORD OpenLevel(const Folder& parent, const wchar_t* name, bool create, Folder* level,
                bool* missing) {
  *missing = false;
  for (unsigned attempt = 0; attempt < 4; ++attempt) {
    UniqueFile handle;
    DWORD error =
        OpenRelative(parent.handle(), name, kLevelAccess, kShareAll, FILE_OPEN,
                     FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, nullptr, handle.put());
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      if (!create) {
        *missing = true;
        return ERROR_SUCCESS;
      }
      error = MakeLevel(parent, name, &handle);
      // Made by another install meanwhile: look at it.
      if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) continue;
    }
    JournalLevelFacts facts;  // a file of that name is judged as no folder
    if (error == ERROR_SUCCESS) {
      error = ReadLevelFacts(parent, name, handle.get(), &facts);
    } else if (error == ERROR_DIRECTORY) {
      error = ERROR_SUCCESS;
    }
    if (error != ERROR_SUCCESS) return error;
    const LevelVerdict verdict = JudgeJournalLevel(facts, parent.caller.guarded);
    if (verdict == LevelVerdict::kUse) {
      level->caller = parent.caller;
      *level->at.handle.put() = handle.release();
      return ReadFinalPath(level->handle(), &level->at.finalPath, &level->at.finalLength);
    }
    if (verdict == LevelVerdict::kRefuse) return ERROR_ACCESS_DENIED;
    handle.reset();
    error = MoveAside(parent, name);
    if (error != ERROR_SUCCESS) return error;
  }
  return ERROR_ACCESS_DENIED;
}

bool Missing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// The caller's own folder for a journal, made with the caller, SYSTEM and
// the Administrators alone.
DWORD MakeNamedFolder(const Folder& parent, const wchar_t* name, UniqueFile* level) {
  PrivateSecurity security;
  const DWORD error = MakePrivateSecurity(parent.caller, true, &security);
  if (error != ERROR_SUCCESS) return error;
  return OpenRelative(parent.handle(), name, kLevelAccess, kShareAll, FILE_CREATE,
                      FILE_DIRECTORY_FILE, &security.descriptor, level->put());
}

// Opens the folder that the caller named, checked; with create, makes it
// when it is missing (never its parent). *missing when it, or its parent,
// is not there (without create). A folder that fails its check is refused,
// never moved aside: the caller chose it.
DWORD OpenNamedJournal(Journal& journal, bool create, bool* missing) {
  Folder parent;
  const wchar_t* name = nullptr;
  DWORD error = OpenFolderOf(journal.at.get(), &parent, &name);
  if (Missing(error) && !create) {
    *missing = true;
    return ERROR_SUCCESS;
  }
  if (error != ERROR_SUCCESS) return error;
  for (unsigned attempt = 0; attempt < 2; ++attempt) {
    UniqueFile handle;
    error = OpenRelative(parent.handle(), name, kLevelAccess, kShareAll, FILE_OPEN,
                         FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, nullptr, handle.put());
    if (Missing(error)) {
      if (!create) {
        *missing = true;
        return ERROR_SUCCESS;
      }
      error = MakeNamedFolder(parent, name, &handle);
      // Made by another process meanwhile: look at it.
      if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) continue;
    }
    JournalLevelFacts facts;
    if (error == ERROR_SUCCESS) error = ReadLevelFacts(parent, name, handle.get(), &facts);
    if (error == ERROR_SUCCESS) {
      switch (JudgeNamedJournalFolder(facts)) {
        case NamedFolderVerdict::kUse:
          break;
        case NamedFolderVerdict::kLink:
          error = ERROR_REPARSE_POINT_ENCOUNTERED;
          break;
        case NamedFolderVerdict::kOtherOwner:
          error = ERROR_INVALID_OWNER;
          break;
        case NamedFolderVerdict::kOthersMayChange:
          error = ERROR_ACCESS_DENIED;
          break;
      }
    }
    if (error != ERROR_SUCCESS) {
      TraceEvent event(
          error == ERROR_DIRECTORY                   ? "journal folder refused: not a folder"
          : error == ERROR_REPARSE_POINT_ENCOUNTERED ? "journal folder refused: a link"
          : error == ERROR_INVALID_OWNER ? "journal folder refused: owned by another account"
          : error == ERROR_ACCESS_DENIED ? "journal folder refused: others may change it"
                                         : "journal folder cannot be opened");
      event.Path("folder", journal.at.get()).Error(error);
      return error;
    }
    journal.folder.caller = parent.caller;
    *journal.folder.at.handle.put() = handle.release();
    error = ReadFinalPath(journal.folder.handle(), &journal.folder.at.finalPath,
                          &journal.folder.at.finalLength);
    if (error == ERROR_SUCCESS) journal.open = true;
    return error;
  }
  return ERROR_ACCESS_DENIED;
}

// Opens the journal's folder, each level checked; with create, makes what
// is missing. *missing when it is not there (without create).
DWORD OpenJournal(Journal& journal, bool create, bool* missing) {
  *missing = false;
  if (journal.open) return ERROR_SUCCESS;
  if (journal.at.block) return OpenNamedJournal(journal, create, missing);
  WidePath programData;
  if (!ProgramDataFolder(&programData)) return ERROR_PATH_NOT_FOUND;
  Folder levels[3];
  DWORD error = OpenFolder(programData.get(), &levels[0]);
  if (error != ERROR_SUCCESS) return error;
  for (int i = 0; i < 2; ++i) {
    error = OpenLevel(levels[i], kUpperLevels[i], create, &levels[i + 1], missing);
    if (error != ERROR_SUCCESS || *missing) return error;
  }
  error = OpenLevel(levels[2], journal.name, create, &journal.folder, missing);
  if (error == ERROR_SUCCESS && !*missing) journal.open = true;
  return error;
}

// The journal's mark of the process that keeps into it: its ID and its
// creation time, which no later process of that ID shares.
const wchar_t kProcessMark[] = L"process.mark";
struct ProcessMark {
  uint32_t id = 0;
  uint32_t zero = 0;
  uint64_t created = 0;
};

// Removes the journal's folder when it is empty; the levels above stay.
void RemoveJournalFolder(Journal& journal) {
  if (!journal.open) return;
  // A journal played back or discarded belongs to no process.
  RemoveInFolder(journal.folder, kProcessMark);
  UniqueFile self;
  if (OpenRelative(journal.folder.handle(), L"", DELETE, kShareAll, FILE_OPEN, FILE_DIRECTORY_FILE,
                   nullptr, self.put()) != ERROR_SUCCESS) {
    return;
  }
  // Refused while the folder holds anything.
  FILE_DISPOSITION_INFO disposition{TRUE};
  SetFileInformationByHandle(self.get(), FileDispositionInfo, &disposition, sizeof disposition);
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
    DWORD error = ReadBytes(from, block, piece, crc);
    if (error == ERROR_SUCCESS) error = WriteBytes(to, block, piece, nullptr);
    if (error != ERROR_SUCCESS) return error;
    count -= piece;
  }
  return ERROR_SUCCESS;
}

// The sequence numbers of the journal's records, written or half-written,
// in a heap block.
struct RecordList {
  UniqueHeap block;
  uint32_t count = 0;
  uint32_t capacity = 0;
  bool written = true;  // which of the two are listed
  DWORD error = ERROR_SUCCESS;
  uint32_t* numbers() const { return static_cast<uint32_t*>(block.get()); }
};

bool ListedRecord(void* context, const wchar_t* name, DWORD attributes) {
  RecordList& list = *static_cast<RecordList*>(context);
  uint32_t sequence = 0;
  bool written = false;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) ||
      !ParseRecordName(reinterpret_cast<const char16_t*>(name), &sequence, &written) ||
      written != list.written) {
    return true;
  }
  if (list.count == list.capacity) {
    const uint32_t capacity = list.capacity ? list.capacity * 2 : 64;
    void* grown =
        list.block ? HeapReAlloc(GetProcessHeap(), 0, list.block.get(), capacity * sizeof(uint32_t))
                   : HeapAlloc(GetProcessHeap(), 0, capacity * sizeof(uint32_t));
    if (!grown) {
      list.error = ERROR_NOT_ENOUGH_MEMORY;
      return false;
    }
    list.block.release();
    *list.block.put() = grown;
    list.capacity = capacity;
  }
  list.numbers()[list.count++] = sequence;
  return true;
}

// Lists the journal's records; only written ones (".rec"), or only
// half-written ones (".tmp").
DWORD ListRecords(const Journal& journal, bool written, RecordList* list) {
  list->written = written;
  const DWORD error = ListFolder(journal.folder, L"*", ListedRecord, list);
  return error != ERROR_SUCCESS ? error : list->error;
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

struct RecordName {
  char16_t units[kRecordNameUnits];
  RecordName(uint32_t sequence, bool written) { FormatRecordName(sequence, written, units); }
  const wchar_t* get() const { return reinterpret_cast<const wchar_t*>(units); }
};

// Deletes the records that a process ended while writing: their files were
// not touched yet.
void DeleteHalfWritten(const Journal& journal) {
  RecordList list;
  if (ListRecords(journal, false, &list) != ERROR_SUCCESS) return;
  for (uint32_t i = 0; i < list.count; ++i) {
    RemoveInFolder(journal.folder, RecordName(list.numbers()[i], false).get());
  }
}

// The folder a file was kept from.
struct KeptFolder {
  FileIdentity identity;
  const wchar_t* finalPath = nullptr;
  DWORD finalLength = 0;
};

// The file a record keeps: its attributes and size.
struct KeptFile {
  DWORD attributes;
  uint64_t size;
};

// Writes the record of the open original into the new file record.
DWORD WriteRecord(HANDLE original, const wchar_t* path, const KeptFile& file,
                  const KeptFolder& folder, const void* security, DWORD securityBytes,
                  HANDLE record) {
  JournalHeader header;
  header.attributes = file.attributes;
  header.pathUnits = static_cast<uint32_t>(lstrlenW(path));
  header.securityBytes = securityBytes;
  header.contentBytes = file.size;
  header.hasFolder = true;
  header.folderPathUnits = folder.finalLength;
  header.folderVolume = folder.identity.volumeSerial;
  std::memcpy(header.folderId, folder.identity.fileId, sizeof header.folderId);
  if (header.pathUnits == 0 || header.pathUnits > kJournalMostPathUnits ||
      header.folderPathUnits == 0 || header.folderPathUnits > kJournalMostPathUnits) {
    return ERROR_BAD_PATHNAME;
  }
  unsigned char head[kJournalMostHeaderBytes];
  EncodeJournalHeader(header, head);
  uint32_t crc = 0;
  DWORD error = WriteBytes(record, head, static_cast<DWORD>(JournalHeaderSize(header)), &crc);
  if (error == ERROR_SUCCESS) error = WriteBytes(record, path, header.pathUnits * 2, &crc);
  if (error == ERROR_SUCCESS) {
    error = WriteBytes(record, folder.finalPath, header.folderPathUnits * 2, &crc);
  }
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

DWORD NextSequence(const Journal& journal, uint32_t* sequence) {
  RecordList list;
  const DWORD error = ListRecords(journal, true, &list);
  if (error != ERROR_SUCCESS) return error;
  uint32_t next = 1;
  for (uint32_t i = 0; i < list.count; ++i) {
    if (list.numbers()[i] >= next) next = list.numbers()[i] + 1;
  }
  *sequence = next;
  return ERROR_SUCCESS;
}

// One record read back: the file's path, its folder's and its descriptor,
// and the open record at the start of the file's bytes.
struct OpenRecord {
  UniqueFile file;
  JournalHeader header;
  WidePath path;
  WidePath folderPath;
  UniqueHeap security;
  uint32_t crc = 0;
};

// Reads units characters of a path from the record into *path.
DWORD ReadPath(OpenRecord* record, uint32_t units, WidePath* path) {
  if (!Allocate(path)) return ERROR_NOT_ENOUGH_MEMORY;
  if (ReadBytes(record->file.get(), path->text(), units * 2, &record->crc) != ERROR_SUCCESS) {
    return ERROR_INVALID_DATA;
  }
  path->text()[units] = L'\0';
  return lstrlenW(path->get()) == static_cast<int>(units) ? ERROR_SUCCESS : ERROR_INVALID_DATA;
}

DWORD ReadRecordHead(const Journal& journal, const wchar_t* name, OpenRecord* record) {
  DWORD error = OpenInFolder(journal.folder, name, GENERIC_READ | READ_CONTROL, FILE_SHARE_READ,
                             &record->file);
  if (error != ERROR_SUCCESS) return error;
  const HANDLE file = record->file.get();
  // The folder admits no one else; its records must be as trusted.
  alignas(8) char room[512];
  DWORD needed = 0;
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  if (!GetKernelObjectSecurity(file, OWNER_SECURITY_INFORMATION, room, sizeof room, &needed) ||
      !GetSecurityDescriptorOwner(room, &owner, &defaulted) || !owner ||
      !(journal.at.block ? MayOwnNamedJournal(TrusteeOf(journal.folder.caller, owner))
                         : MayOwnJournal(TrusteeOf(journal.folder.caller, owner),
                                         journal.folder.caller.guarded))) {
    return ERROR_ACCESS_DENIED;
  }
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size)) return GetLastError();
  unsigned char head[kJournalMostHeaderBytes];
  if (ReadBytes(file, head, kJournalHeaderBytes, &record->crc) != ERROR_SUCCESS) {
    return ERROR_INVALID_DATA;
  }
  const size_t headBytes = JournalHeaderSizeOf(head);
  if (headBytes > kJournalHeaderBytes &&
      ReadBytes(file, head + kJournalHeaderBytes, headBytes - kJournalHeaderBytes, &record->crc) !=
          ERROR_SUCCESS) {
    return ERROR_INVALID_DATA;
  }
  if (!DecodeJournalHeader(head, static_cast<uint64_t>(size.QuadPart), &record->header)) {
    return ERROR_INVALID_DATA;
  }
  error = ReadPath(record, record->header.pathUnits, &record->path);
  if (error == ERROR_SUCCESS && record->header.hasFolder) {
    error = ReadPath(record, record->header.folderPathUnits, &record->folderPath);
  }
  if (error != ERROR_SUCCESS) return error;
  if (record->header.securityBytes) {
    *record->security.put() = HeapAlloc(GetProcessHeap(), 0, record->header.securityBytes);
    if (!record->security) return ERROR_NOT_ENOUGH_MEMORY;
    error = ReadBytes(file, record->security.get(), record->header.securityBytes, &record->crc);
    if (error != ERROR_SUCCESS) return ERROR_INVALID_DATA;
    if (!IsValidSecurityDescriptor(record->security.get())) return ERROR_INVALID_DATA;
  }
  return ERROR_SUCCESS;
}

// Whether the folder opened now is the one the record's file was kept from:
// the same file ID on the same volume, at the same final path. A record of
// the first layout has neither; its folder was opened by the link rule.
DWORD SameFolder(const OpenRecord& record, Folder& folder, bool* same) {
  *same = true;
  if (!record.header.hasFolder) return ERROR_SUCCESS;
  FileIdentity now;
  DWORD error = ReadIdentity(folder.handle(), &now);
  if (error != ERROR_SUCCESS) return error;
  const wchar_t* finalPath = nullptr;
  DWORD finalLength = 0;
  error = ReadFolderPath(folder, &finalPath, &finalLength);
  if (error != ERROR_SUCCESS) return error;
  *same = now.volumeSerial == record.header.folderVolume &&
          std::memcmp(now.fileId, record.header.folderId, sizeof now.fileId) == 0 &&
          SamePath(finalPath, finalLength, record.folderPath.get(), record.header.folderPathUnits);
  return ERROR_SUCCESS;
}

// A read-only file cannot be replaced: its own attributes come back with
// the restored file. One with other links keeps its attributes, which are
// theirs too (its replacement then fails).
void LetReplace(const Folder& folder, const wchar_t* name) {
  UniqueFile current;
  if (OpenInFolder(folder, name, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, kShareAll,
                   &current) != ERROR_SUCCESS) {
    return;
  }
  FILE_BASIC_INFO basic{};
  DWORD links = 0;
  if (!GetFileInformationByHandleEx(current.get(), FileBasicInfo, &basic, sizeof basic) ||
      !(basic.FileAttributes & FILE_ATTRIBUTE_READONLY) ||
      ReadLinkCount(current.get(), &links) != ERROR_SUCCESS || links != 1) {
    return;
  }
  FILE_BASIC_INFO normal{};
  normal.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  SetFileInformationByHandle(current.get(), FileBasicInfo, &normal, sizeof normal);
}

// Puts one record's file back, in the folder it was kept from and through
// that folder's handle: its bytes into a new file of an unpredictable name,
// created there with the record's DACL, checked against the record's CRC,
// given its attributes, then renamed over the file.
JournalOutcome RestoreRecord(OpenRecord& record, DWORD* error) {
  Folder folder;
  const wchar_t* name = nullptr;
  *error = OpenFolderOf(record.path.get(), &folder, &name);
  if (Missing(*error)) return JournalOutcome::kGone;
  if (*error == ERROR_REPARSE_POINT_ENCOUNTERED) return JournalOutcome::kRefused;
  if (*error != ERROR_SUCCESS) return JournalOutcome::kFailed;
  bool same = false;
  *error = SameFolder(record, folder, &same);
  if (*error != ERROR_SUCCESS) return JournalOutcome::kFailed;
  if (!same) {
    *error = ERROR_ACCESS_DENIED;
    return JournalOutcome::kRefused;
  }
  // The file itself gone (the install's rollback removed what it installed):
  // bringing it back would leave a file that nothing installed.
  RetryBudget budget;
  Replacement restored;
  {
    UniqueFile current;
    *error = OpenInFolder(folder, name, FILE_READ_ATTRIBUTES, kShareAll, &current);
    if (Missing(*error)) return JournalOutcome::kGone;
    if (*error == ERROR_SUCCESS) {
      *error = CreateReplacementWithDacl(current.get(), record.security.get(), folder, name, budget,
                                         &restored);
    }
    if (*error == ERROR_REPARSE_POINT_ENCOUNTERED) return JournalOutcome::kRefused;
    if (*error != ERROR_SUCCESS) return JournalOutcome::kFailed;
  }
  UniqueHeap block(HeapAlloc(GetProcessHeap(), 0, kCopyBlockBytes));
  if (!block) {
    *error = ERROR_NOT_ENOUGH_MEMORY;
    return JournalOutcome::kFailed;
  }
  *error = CopyBytes(record.file.get(), restored.file.get(), record.header.contentBytes,
                     block.get(), &record.crc);
  if (*error != ERROR_SUCCESS) return JournalOutcome::kFailed;
  unsigned char trailer[kJournalTrailerBytes];
  if (ReadBytes(record.file.get(), trailer, sizeof trailer, nullptr) != ERROR_SUCCESS) {
    *error = ERROR_INVALID_DATA;
    return JournalOutcome::kFailed;
  }
  uint32_t kept = 0;
  for (int i = 3; i >= 0; --i) kept = (kept << 8) | trailer[i];
  if (kept != record.crc) {
    *error = ERROR_CRC;
    return JournalOutcome::kFailed;
  }
  FILE_BASIC_INFO basic{};
  basic.FileAttributes =
      record.header.attributes ? record.header.attributes : FILE_ATTRIBUTE_NORMAL;
  if (!SetFileInformationByHandle(restored.file.get(), FileBasicInfo, &basic, sizeof basic) ||
      !FlushFileBuffers(restored.file.get())) {
    *error = GetLastError();
    return JournalOutcome::kFailed;
  }
  LetReplace(folder, name);
  *error = PutReplacementInPlace(restored, folder, name, budget);
  return *error == ERROR_SUCCESS ? JournalOutcome::kRestored : JournalOutcome::kFailed;
}

// The journal as RestoreJournal and DiscardJournal find it: open, or not
// there (nothing to do), or unusable (reported).
bool OpenForPlayback(Journal& journal, JournalReport report, void* context, DWORD* error) {
  bool missing = false;
  *error = OpenJournal(journal, false, &missing);
  if (*error != ERROR_SUCCESS) {
    report(context, nullptr, JournalOutcome::kUnusable, *error);
    return false;
  }
  return !missing;
}

// The mark of the calling process.
ProcessMark ThisProcess() {
  ProcessMark mark;
  mark.id = GetCurrentProcessId();
  FILETIME created{}, exited{}, kernel{}, user{};
  GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
  mark.created = (static_cast<uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
  return mark;
}

// Whether the process that a mark names still runs: a process of that ID,
// started at that time, that has not ended. One that may not be looked at
// is taken to run.
bool StillRuns(const ProcessMark& mark) {
  UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, mark.id));
  if (!process) return GetLastError() == ERROR_ACCESS_DENIED;
  FILETIME created{}, exited{}, kernel{}, user{};
  DWORD code = 0;
  if (!GetProcessTimes(process.get(), &created, &exited, &kernel, &user) ||
      !GetExitCodeProcess(process.get(), &code)) {
    return true;
  }
  const uint64_t started =
      (static_cast<uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
  return started == mark.created && code == STILL_ACTIVE;
}

// Reads the journal's process mark; *marked is false when there is none, or
// none of ours.
DWORD ReadMark(const Journal& journal, ProcessMark* mark, bool* marked) {
  *marked = false;
  UniqueFile file;
  DWORD error = OpenInFolder(journal.folder, kProcessMark, GENERIC_READ, FILE_SHARE_READ, &file);
  if (Missing(error)) return ERROR_SUCCESS;
  if (error != ERROR_SUCCESS) return error;
  unsigned char bytes[16];
  DWORD got = 0;
  if (!ReadFile(file.get(), bytes, sizeof bytes, &got, nullptr)) return GetLastError();
  if (got != sizeof bytes) return ERROR_SUCCESS;
  std::memcpy(&mark->id, bytes, 4);
  std::memcpy(&mark->created, bytes + 8, 8);
  *marked = true;
  return ERROR_SUCCESS;
}

// Marks the journal as the calling process's: a new file, flushed, renamed
// over the old mark.
DWORD WriteMark(const Journal& journal, const ProcessMark& mark) {
  UniqueFile created;
  wchar_t name[kUniqueDigits + 32];
  DWORD error =
      CreateUniqueInFolder(journal.folder, L"~sa", L"-process.tmp", GENERIC_WRITE | DELETE, 0,
                           nullptr, &created, name, sizeof name / sizeof name[0]);
  if (error != ERROR_SUCCESS) return error;
  UniqueTempFile file(created.release());
  unsigned char bytes[16] = {};
  std::memcpy(bytes, &mark.id, 4);
  std::memcpy(bytes + 8, &mark.created, 8);
  error = WriteBytes(file.get(), bytes, sizeof bytes, nullptr);
  if (error == ERROR_SUCCESS && !FlushFileBuffers(file.get())) error = GetLastError();
  if (error == ERROR_SUCCESS)
    error = RenameInFolder(file.get(), journal.folder, kProcessMark, true);
  if (error != ERROR_SUCCESS) return error;
  CloseHandle(file.release());
  return ERROR_SUCCESS;
}

// Lets go of the journal's folder, so that the next use opens it anew.
void CloseJournal(Journal& journal) {
  journal.folder.at.handle.reset();
  journal.folder.at.finalPath.reset();
  journal.folder.at.finalLength = 0;
  journal.open = false;
}

}  // namespace

DWORD NameJournal(const wchar_t* name, Journal* journal) {
  size_t length = 0;
  for (; name[length]; ++length) {
    const wchar_t c = name[length];
    const bool plain = (c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'Z') ||
                       (c >= L'a' && c <= L'z') || c == L'{' || c == L'}' || c == L'-' || c == L'_';
    if (!plain || length + 1 >= kJournalNameSize) return ERROR_INVALID_NAME;
  }
  if (length == 0) return ERROR_INVALID_NAME;
  std::memcpy(journal->name, name, (length + 1) * sizeof(wchar_t));
  return ERROR_SUCCESS;
}

DWORD NameJournalFolder(const wchar_t* path, Journal* journal) {
  if (!path || !*path) return ERROR_INVALID_NAME;
  // A record holds its journal's files by full path, and a later call from
  // another current folder must find the same journal.
  const DWORD error = ToFullWidePath(path, &journal->at);
  if (error != ERROR_SUCCESS) return error;
  wchar_t* full = journal->at.text();
  size_t units = std::wcslen(full);
  // "C:\Journal\" names the folder "Journal", not a file in it.
  while (units > 1 && (full[units - 1] == L'\\' || full[units - 1] == L'/')) full[--units] = L'\0';
  return ERROR_SUCCESS;
}

DWORD JournalPath(const Journal& journal, WidePath* path) {
  if (journal.at.block) {
    if (!Allocate(path)) return ERROR_NOT_ENOUGH_MEMORY;
    Append(*path, journal.at.get());
    return ERROR_SUCCESS;
  }
  if (!ProgramDataFolder(path)) return ERROR_PATH_NOT_FOUND;
  if (!Append(*path, L"\\setupaid\\rollback\\") || !Append(*path, journal.name)) {
    return ERROR_FILENAME_EXCED_RANGE;
  }
  return ERROR_SUCCESS;
}

DWORD KeepOriginal(Journal& journal, const wchar_t* path, Folder& folder, HANDLE original,
                   KeptOriginal* kept) {
  FILE_BASIC_INFO basic{};
  FILE_STANDARD_INFO standard{};
  if (!GetFileInformationByHandleEx(original, FileBasicInfo, &basic, sizeof basic) ||
      !GetFileInformationByHandleEx(original, FileStandardInfo, &standard, sizeof standard)) {
    return GetLastError();
  }
  if (standard.Directory) return ERROR_ACCESS_DENIED;
  FileDacl security;
  DWORD error = ReadFileDacl(original, &security);
  if (error != ERROR_SUCCESS) return error;
  const DWORD securityBytes = GetSecurityDescriptorLength(security.descriptor);
  if (securityBytes > kJournalMostSecurityBytes) return ERROR_INVALID_DATA;
  KeptFolder from;
  error = ReadIdentity(folder.handle(), &from.identity);
  if (error == ERROR_SUCCESS) error = ReadFolderPath(folder, &from.finalPath, &from.finalLength);
  if (error != ERROR_SUCCESS) return error;
  // The edit reads the file by offsets; the record takes it from the start.
  const LARGE_INTEGER start{};
  if (!SetFilePointerEx(original, start, nullptr, FILE_BEGIN)) return GetLastError();

  bool missing = false;
  error = OpenJournal(journal, true, &missing);
  if (error != ERROR_SUCCESS) return error;
  uint32_t sequence = 0;
  error = NextSequence(journal, &sequence);
  if (error != ERROR_SUCCESS) return error;
  const RecordName halfWritten(sequence, false), written(sequence, true);
  UniqueFile created;
  error = CreateInFolder(journal.folder, halfWritten.get(), GENERIC_WRITE | DELETE, 0, nullptr,
                         &created);
  if (error != ERROR_SUCCESS) return error;
  UniqueTempFile record(created.release());
  const KeptFile file{basic.FileAttributes, static_cast<uint64_t>(standard.EndOfFile.QuadPart)};
  error = WriteRecord(original, path, file, from, security.descriptor, securityBytes, record.get());
  if (error == ERROR_SUCCESS) {
    error = RenameInFolder(record.get(), journal.folder, written.get(), false);
  }
  if (error != ERROR_SUCCESS) return error;
  CloseHandle(record.release());
  std::memcpy(kept->record, written.units, sizeof kept->record);
  return ERROR_SUCCESS;
}

bool SameAsKept(const Journal& journal, const wchar_t* path, const KeptOriginal& kept) {
  // Read only, to decide whether the record is needed: no change is made
  // through this open.
  UniqueFile file(CreateFileW(path, GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  FILE_BASIC_INFO basic{};
  FILE_STANDARD_INFO standard{};
  if (!file || !GetFileInformationByHandleEx(file.get(), FileBasicInfo, &basic, sizeof basic) ||
      !GetFileInformationByHandleEx(file.get(), FileStandardInfo, &standard, sizeof standard)) {
    return false;
  }
  OpenRecord record;
  if (ReadRecordHead(journal, kept.record, &record) != ERROR_SUCCESS ||
      record.header.attributes != basic.FileAttributes ||
      record.header.contentBytes != static_cast<uint64_t>(standard.EndOfFile.QuadPart)) {
    return false;
  }
  UniqueHeap block(HeapAlloc(GetProcessHeap(), 0, 2 * kCopyBlockBytes));
  if (!block) return false;
  char* theirs = static_cast<char*>(block.get());
  char* ours = theirs + kCopyBlockBytes;
  uint64_t left = record.header.contentBytes;
  while (left > 0) {
    const DWORD piece = left < kCopyBlockBytes ? static_cast<DWORD>(left) : kCopyBlockBytes;
    if (ReadBytes(record.file.get(), theirs, piece, nullptr) != ERROR_SUCCESS ||
        ReadBytes(file.get(), ours, piece, nullptr) != ERROR_SUCCESS ||
        std::memcmp(theirs, ours, piece) != 0) {
      return false;
    }
    left -= piece;
  }
  return true;
}

void DropKept(const Journal& journal, const KeptOriginal& kept) {
  if (journal.open) RemoveInFolder(journal.folder, kept.record);
}

namespace {

// The records that RestoreJournal (newest first) and DiscardJournal (oldest
// first) play back, once the journal is open and what a killed keep left
// half written is gone. False when there is nothing to play back, with
// *error set.
bool ListForPlayback(Journal& journal, bool newestFirst, JournalReport report, void* context,
                     RecordList* list, DWORD* error) {
  if (!OpenForPlayback(journal, report, context, error)) return false;
  DeleteHalfWritten(journal);
  *error = ListRecords(journal, true, list);
  if (*error != ERROR_SUCCESS) return false;
  SortRecords(*list, newestFirst);
  return true;
}

}  // namespace

DWORD RestoreJournal(Journal& journal, JournalReport report, void* context) {
  DWORD first = ERROR_SUCCESS;
  RecordList list;
  if (!ListForPlayback(journal, true, report, context, &list, &first)) return first;
  for (uint32_t i = 0; i < list.count; ++i) {
    const RecordName name(list.numbers()[i], true);
    OpenRecord record;
    DWORD error = ReadRecordHead(journal, name.get(), &record);
    JournalOutcome outcome = JournalOutcome::kFailed;
    if (error == ERROR_SUCCESS) outcome = RestoreRecord(record, &error);
    if (outcome == JournalOutcome::kGone) error = ERROR_SUCCESS;
    report(context, record.path.block ? record.path.get() : nullptr, outcome, error);
    record.file.reset();
    // A record whose file is back, gone or not to be written is done with;
    // one that failed stays for the next rollback.
    if (outcome != JournalOutcome::kFailed) {
      const DWORD removed = RemoveInFolder(journal.folder, name.get());
      if (removed != ERROR_SUCCESS && outcome != JournalOutcome::kRefused) error = removed;
    }
    if (outcome == JournalOutcome::kGone && error == ERROR_SUCCESS) continue;
    if (outcome != JournalOutcome::kRestored || error != ERROR_SUCCESS) {
      if (first == ERROR_SUCCESS) first = error != ERROR_SUCCESS ? error : ERROR_ACCESS_DENIED;
    }
  }
  RemoveJournalFolder(journal);
  return first;
}

DWORD DiscardJournal(Journal& journal, JournalReport report, void* context) {
  DWORD first = ERROR_SUCCESS;
  RecordList list;
  if (!ListForPlayback(journal, false, report, context, &list, &first)) return first;
  for (uint32_t i = 0; i < list.count; ++i) {
    const RecordName name(list.numbers()[i], true);
    {
      OpenRecord record;
      const DWORD error = ReadRecordHead(journal, name.get(), &record);
      report(context, record.path.block ? record.path.get() : nullptr,
             error == ERROR_SUCCESS ? JournalOutcome::kDiscarded : JournalOutcome::kFailed, error);
    }
    // A record is deleted whatever it holds: a commit keeps nothing.
    const DWORD error = RemoveInFolder(journal.folder, name.get());
    if (error != ERROR_SUCCESS && first == ERROR_SUCCESS) first = error;
  }
  RemoveJournalFolder(journal);
  return first;
}

DWORD ClaimJournal(Journal& journal, JournalReport report, void* context, bool* replayed) {
  *replayed = false;
  bool missing = false;
  DWORD error = OpenJournal(journal, true, &missing);
  if (error != ERROR_SUCCESS) return error;
  const ProcessMark self = ThisProcess();
  ProcessMark mark;
  bool marked = false;
  error = ReadMark(journal, &mark, &marked);
  if (error != ERROR_SUCCESS) return error;
  if (marked && mark.id == self.id && mark.created == self.created) return ERROR_SUCCESS;
  // Another installer's journal that is still in use: its records are its own.
  if (marked && StillRuns(mark)) return ERROR_SUCCESS;
  RecordList list;
  error = ListRecords(journal, true, &list);
  if (error != ERROR_SUCCESS) return error;
  if (list.count > 0) {
    *replayed = true;
    // A record refused (its folder is another now) or gone is dropped and
    // stops nothing; one that could not be put back stays, and so the
    // journal stays the dead process's until it is.
    struct Replay {
      JournalReport report;
      void* context;
      DWORD failed;
      bool reported;
      static void Report(void* self, const wchar_t* path, JournalOutcome outcome, DWORD error) {
        Replay& replay = *static_cast<Replay*>(self);
        replay.reported = true;
        if ((outcome == JournalOutcome::kFailed || outcome == JournalOutcome::kUnusable) &&
            replay.failed == ERROR_SUCCESS) {
          replay.failed = error != ERROR_SUCCESS ? error : ERROR_ACCESS_DENIED;
        }
        replay.report(replay.context, path, outcome, error);
      }
    } replay{report, context, ERROR_SUCCESS, false};
    error = RestoreJournal(journal, Replay::Report, &replay);
    // The restore removes the folder once it is empty: it is made anew.
    CloseJournal(journal);
    if (replay.failed != ERROR_SUCCESS) return replay.failed;
    if (error != ERROR_SUCCESS && !replay.reported) return error;
    error = OpenJournal(journal, true, &missing);
    if (error != ERROR_SUCCESS) return error;
  } else {
    DeleteHalfWritten(journal);
  }
  return WriteMark(journal, self);
}

}  // namespace setupaid
