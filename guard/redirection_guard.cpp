#include "guard/redirection_guard.h"

#include <winternl.h>

#include <cstddef>
#include <cstring>
#include <cwchar>

namespace setupaid {
namespace {

// A SID of N sub-authorities, laid out as the system lays out a SID.
template <int N>
struct KnownSid {
  BYTE revision;
  BYTE count;
  SID_IDENTIFIER_AUTHORITY authority;
  DWORD sub[N];
  PSID get() const { return const_cast<KnownSid*>(this); }
};

const KnownSid<1> kSystem{SID_REVISION, 1, {{0, 0, 0, 0, 0, 5}}, {18}};
const KnownSid<2> kAdministrators{SID_REVISION, 2, {{0, 0, 0, 0, 0, 5}}, {32, 544}};
const KnownSid<6> kTrustedInstaller{
    SID_REVISION,
    6,
    {{0, 0, 0, 0, 0, 5}},
    {80, 956008885u, 3418522649u, 1831038044u, 1853292631u, 2271478464u}};
// OWNER RIGHTS: an ACE for it gives the folder's owner, whoever that is.
const KnownSid<1> kOwnerRights{SID_REVISION, 1, {{0, 0, 0, 0, 0, 3}}, {4}};

// What lets an account put a link in a folder, or swap the folder itself.
constexpr DWORD kChangeRights = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD | DELETE |
                                WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

constexpr DWORD kFolderAccess =
    FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr int kFileRenameInformation = 10;

using NtCreateFileFn = LONG(WINAPI*)(HANDLE*, ACCESS_MASK, OBJECT_ATTRIBUTES*, IO_STATUS_BLOCK*,
                                     LARGE_INTEGER*, ULONG, ULONG, ULONG, ULONG, void*, ULONG);
using NtSetInformationFileFn = LONG(WINAPI*)(HANDLE, IO_STATUS_BLOCK*, void*, ULONG, int);
using StatusToErrorFn = ULONG(WINAPI*)(LONG);
using QueryObjectFn = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
constexpr int kObjectNameInformation = 1;
constexpr ULONG kObjectNameBytes = sizeof(UNICODE_STRING) + kFinalPathSize * sizeof(wchar_t);

// The entries of ntdll the DLL does not import; looked up once.
struct NtEntries {
  NtCreateFileFn createFile;
  NtSetInformationFileFn setInformationFile;
  StatusToErrorFn statusToError;
  QueryObjectFn queryObject;
};

// Filled at the first use; threads that race there write the same values.
NtEntries entries;
volatile LONG entriesFound = 0;

const NtEntries& Nt() {
  if (!entriesFound) {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    auto find = [&](const char* name) {
      return ntdll ? reinterpret_cast<void*>(GetProcAddress(ntdll, name)) : nullptr;
    };
    entries.createFile = reinterpret_cast<NtCreateFileFn>(find("NtCreateFile"));
    entries.setInformationFile =
        reinterpret_cast<NtSetInformationFileFn>(find("NtSetInformationFile"));
    entries.statusToError = reinterpret_cast<StatusToErrorFn>(find("RtlNtStatusToDosError"));
    entries.queryObject = reinterpret_cast<QueryObjectFn>(find("NtQueryObject"));
    InterlockedExchange(&entriesFound, 1);
  }
  return entries;
}

DWORD ErrorOf(LONG status) {
  if (status >= 0) return ERROR_SUCCESS;
  const DWORD error = Nt().statusToError ? Nt().statusToError(status) : ERROR_GEN_FAILURE;
  return error != ERROR_SUCCESS ? error : ERROR_GEN_FAILURE;
}

bool UnicodeName(const wchar_t* name, size_t length, UNICODE_STRING* text) {
  if (length > 32767) return false;
  text->Buffer = const_cast<wchar_t*>(name);
  text->Length = static_cast<USHORT>(length * sizeof(wchar_t));
  text->MaximumLength = text->Length;
  return true;
}

// A token's information of a class in room, or in *heap when it needs more.
void* TokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS kind, void* room, DWORD roomSize,
                       UniqueHeap* heap) {
  DWORD needed = 0;
  if (GetTokenInformation(token, kind, room, roomSize, &needed)) return room;
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed == 0) return nullptr;
  *heap->put() = HeapAlloc(GetProcessHeap(), 0, needed);
  if (!*heap || !GetTokenInformation(token, kind, heap->get(), needed, &needed)) return nullptr;
  return heap->get();
}

DWORD ReadTokenFacts(HANDLE token, Caller* caller, TokenFacts* facts) {
  alignas(8) char room[1024];
  UniqueHeap heap;
  const auto* user =
      static_cast<TOKEN_USER*>(TokenInformation(token, TokenUser, room, sizeof room, &heap));
  if (!user || !CopySid(sizeof caller->user, caller->user, user->User.Sid)) return GetLastError();
  facts->localSystem = EqualSid(caller->user, kSystem.get());
  if (facts->localSystem) return ERROR_SUCCESS;
  const auto* groups =
      static_cast<TOKEN_GROUPS*>(TokenInformation(token, TokenGroups, room, sizeof room, &heap));
  if (!groups) return GetLastError();
  for (DWORD i = 0; i < groups->GroupCount; ++i) {
    if (!EqualSid(groups->Groups[i].Sid, kAdministrators.get())) continue;
    const DWORD attributes = groups->Groups[i].Attributes;
    facts->adminsDenyOnly = (attributes & SE_GROUP_USE_FOR_DENY_ONLY) != 0;
    facts->adminsEnabled = !facts->adminsDenyOnly && (attributes & SE_GROUP_ENABLED);
  }
  if (facts->adminsEnabled) return ERROR_SUCCESS;
  TOKEN_ELEVATION elevation{};
  DWORD got = 0;
  if (!GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &got)) {
    return GetLastError();
  }
  facts->elevated = elevation.TokenIsElevated != 0;
  return ERROR_SUCCESS;
}

// The security descriptor of an open object, in room or in *heap.
void* ReadSecurity(HANDLE object, SECURITY_INFORMATION what, void* room, DWORD roomSize,
                   UniqueHeap* heap) {
  DWORD needed = 0;
  if (GetKernelObjectSecurity(object, what, room, roomSize, &needed)) return room;
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed == 0) return nullptr;
  *heap->put() = HeapAlloc(GetProcessHeap(), 0, needed);
  if (!*heap || !GetKernelObjectSecurity(object, what, heap->get(), needed, &needed)) {
    return nullptr;
  }
  return heap->get();
}

// Where the part of a full path after its prefix starts ("\\?\", "\\?\UNC\"
// or "\\"), and whether it names a share.
const wchar_t* WithoutPrefix(const wchar_t* path, size_t* length, bool* share) {
  *share = false;
  auto starts = [&](const wchar_t* prefix) {
    const size_t n = std::wcslen(prefix);
    return *length >= n && std::wcsncmp(path, prefix, n) == 0 ? n : 0;
  };
  size_t skip = starts(L"\\\\?\\UNC\\");
  if (skip) {
    *share = true;
  } else if ((skip = starts(L"\\\\?\\")) || (skip = starts(L"\\\\.\\"))) {
  } else if ((skip = starts(L"\\\\"))) {
    *share = true;
  }
  *length -= skip;
  return path + skip;
}

// The length of the root of a full path ("C:\", "\\?\C:\",
// "\\server\share\", "\\?\UNC\server\share\"), or 0 for another form.
size_t RootLength(const wchar_t* path, size_t length) {
  bool share = false;
  size_t rest = length;
  const wchar_t* const after = WithoutPrefix(path, &rest, &share);
  const size_t prefix = static_cast<size_t>(after - path);
  if (!share) {
    return rest >= 3 && after[1] == L':' && after[2] == L'\\' ? prefix + 3 : 0;
  }
  // The server, then the share, each ended by a separator.
  size_t at = 0;
  while (at < rest && after[at] != L'\\') ++at;
  if (at == 0 || at >= rest) return 0;
  const size_t shareStart = ++at;
  while (at < rest && after[at] != L'\\') ++at;
  if (at == shareStart) return 0;
  if (at < rest) ++at;
  return prefix + at;
}

// A full path's text up to length, and name after a separator, in a heap
// block of its own.
DWORD Joined(const wchar_t* path, size_t length, const wchar_t* name, size_t nameLength,
             UniqueHeap* joined, size_t* joinedLength) {
  const bool separated = length > 0 && path[length - 1] == L'\\';
  const size_t total = length + (separated ? 0 : 1) + nameLength;
  *joined->put() = HeapAlloc(GetProcessHeap(), 0, (total + 1) * sizeof(wchar_t));
  if (!*joined) return ERROR_NOT_ENOUGH_MEMORY;
  wchar_t* const text = static_cast<wchar_t*>(joined->get());
  std::wmemcpy(text, path, length);
  size_t at = length;
  if (!separated) text[at++] = L'\\';
  std::wmemcpy(text + at, name, nameLength);
  text[total] = L'\0';
  *joinedLength = total;
  return ERROR_SUCCESS;
}

// Whether `opened`, reached as name from a folder whose final path is
// folderPath, ended anywhere but the folder's entry of that name.
DWORD IsRedirected(const wchar_t* folderPath, size_t folderLength, HANDLE opened,
                   const wchar_t* name, size_t nameLength, UniqueHeap* openedPath,
                   DWORD* openedLength, bool* redirected) {
  DWORD error = ReadFinalPath(opened, openedPath, openedLength);
  if (error != ERROR_SUCCESS) return error;
  UniqueHeap expected;
  size_t expectedLength = 0;
  error = Joined(folderPath, folderLength, name, nameLength, &expected, &expectedLength);
  if (error != ERROR_SUCCESS) return error;
  *redirected = !SamePath(static_cast<const wchar_t*>(expected.get()), expectedLength,
                          static_cast<const wchar_t*>(openedPath->get()), *openedLength);
  return ERROR_SUCCESS;
}

bool MayFollowIn(HANDLE folder, const Caller& caller) {
  FolderFacts facts;
  // Facts that cannot be read leave the folder untrusted.
  ReadFolderFacts(folder, caller, &facts);
  return MayFollow(caller.guarded, facts);
}

DWORD Refuse(const wchar_t* path, size_t length, UniqueHeap* refused) {
  if (refused) {
    *refused->put() = HeapAlloc(GetProcessHeap(), 0, (length + 1) * sizeof(wchar_t));
    if (*refused) {
      wchar_t* const text = static_cast<wchar_t*>(refused->get());
      std::wmemcpy(text, path, length);
      text[length] = L'\0';
    }
  }
  return ERROR_REPARSE_POINT_ENCOUNTERED;
}

// The chase: the path opened again from its root, one component at a time,
// each relative to the folder before it, every redirection judged by the
// folder that holds it.
DWORD Chase(const wchar_t* full, size_t length, const Caller& caller, GuardedFolder* folder,
            UniqueHeap* refused) {
  const size_t rootLength = RootLength(full, length);
  if (rootLength == 0) return ERROR_BAD_PATHNAME;
  UniqueHeap rootText;
  size_t ignored = 0;
  DWORD error = Joined(full, rootLength, L"", 0, &rootText, &ignored);
  if (error != ERROR_SUCCESS) return error;
  UniqueFile current(CreateFileW(static_cast<const wchar_t*>(rootText.get()), kFolderAccess,
                                 kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                 nullptr));
  if (!current) return GetLastError();
  UniqueHeap currentPath;
  DWORD currentLength = 0;
  error = ReadFinalPath(current.get(), &currentPath, &currentLength);
  if (error != ERROR_SUCCESS) return error;
  UniqueHeap component;
  for (size_t at = rootLength; at < length;) {
    size_t end = at;
    while (end < length && full[end] != L'\\') ++end;
    if (end == at) {
      ++at;
      continue;
    }
    error = Joined(L"", 0, full + at, end - at, &component, &ignored);
    if (error != ERROR_SUCCESS) return error;
    // The separator Joined put first is left out.
    const wchar_t* const name = static_cast<const wchar_t*>(component.get()) + 1;
    UniqueFile next;
    error = OpenRelative(current.get(), name, kFolderAccess, kShareAll, FILE_OPEN,
                         FILE_DIRECTORY_FILE | FILE_OPEN_FOR_BACKUP_INTENT, nullptr, next.put());
    if (error != ERROR_SUCCESS) return error;
    UniqueHeap nextPath;
    DWORD nextLength = 0;
    bool redirected = false;
    error = IsRedirected(static_cast<const wchar_t*>(currentPath.get()), currentLength, next.get(),
                         name, end - at, &nextPath, &nextLength, &redirected);
    if (error != ERROR_SUCCESS) return error;
    if (redirected && !MayFollowIn(current.get(), caller)) return Refuse(full, end, refused);
    *current.put() = next.release();
    *currentPath.put() = nextPath.release();
    currentLength = nextLength;
    at = end;
  }
  *folder->handle.put() = current.release();
  *folder->finalPath.put() = currentPath.release();
  folder->finalLength = currentLength;
  return ERROR_SUCCESS;
}

}  // namespace

DWORD ReadCaller(Caller* caller) noexcept {
  caller->guarded = true;
  HANDLE token = nullptr;
  if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) {
    const DWORD error = GetLastError();
    if (error != ERROR_NO_TOKEN) return error;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return GetLastError();
  }
  UniqueHandle owner(token);
  TokenFacts facts;
  const DWORD error = ReadTokenFacts(token, caller, &facts);
  if (error != ERROR_SUCCESS) return error;
  caller->guarded = IsGuardedCaller(facts);
  return ERROR_SUCCESS;
}

Trustee TrusteeOf(const Caller& caller, PSID sid) noexcept {
  if (!sid || !IsValidSid(sid)) return Trustee::kOther;
  if (EqualSid(sid, kSystem.get())) return Trustee::kSystem;
  if (EqualSid(sid, kAdministrators.get())) return Trustee::kAdministrators;
  if (EqualSid(sid, kTrustedInstaller.get())) return Trustee::kTrustedInstaller;
  if (IsValidSid(const_cast<BYTE*>(caller.user)) && EqualSid(sid, const_cast<BYTE*>(caller.user))) {
    return Trustee::kCaller;
  }
  return Trustee::kOther;
}

DWORD ReadFolderFacts(HANDLE folder, const Caller& caller, FolderFacts* facts) noexcept {
  *facts = FolderFacts{};
  alignas(8) char room[1024];
  UniqueHeap heap;
  void* const descriptor = ReadSecurity(
      folder, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, room, sizeof room, &heap);
  if (!descriptor) return GetLastError();
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  if (!GetSecurityDescriptorOwner(descriptor, &owner, &defaulted)) return GetLastError();
  facts->owner = TrusteeOf(caller, owner);
  BOOL present = FALSE;
  PACL dacl = nullptr;
  if (!GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted)) return GetLastError();
  // No DACL lets everyone in.
  facts->othersMayChange = !present || !dacl;
  for (DWORD i = 0; dacl && i < dacl->AceCount && !facts->othersMayChange; ++i) {
    void* entry = nullptr;
    if (!GetAce(dacl, i, &entry)) return GetLastError();
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    if (header->AceFlags & INHERIT_ONLY_ACE) continue;
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE &&
        header->AceType != ACCESS_ALLOWED_CALLBACK_ACE_TYPE) {
      continue;
    }
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
    if (!(allowed->Mask & kChangeRights)) continue;
    PSID sid = const_cast<DWORD*>(&allowed->SidStart);
    const Trustee trustee =
        EqualSid(sid, kOwnerRights.get()) ? facts->owner : TrusteeOf(caller, sid);
    if (!IsTrusted(trustee)) facts->othersMayChange = true;
  }
  return ERROR_SUCCESS;
}

DWORD OpenRelative(HANDLE root, const wchar_t* name, DWORD access, DWORD share, ULONG disposition,
                   ULONG options, void* security, HANDLE* handle) noexcept {
  *handle = INVALID_HANDLE_VALUE;
  if (!Nt().createFile) return ERROR_PROC_NOT_FOUND;
  UNICODE_STRING text;
  if (!UnicodeName(name, std::wcslen(name), &text)) return ERROR_FILENAME_EXCED_RANGE;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, root, security);
  IO_STATUS_BLOCK status{};
  HANDLE opened = nullptr;
  const LONG result = Nt().createFile(&opened, access | SYNCHRONIZE, &attributes, &status, nullptr,
                                      FILE_ATTRIBUTE_NORMAL, share, disposition,
                                      options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  if (result < 0) return ErrorOf(result);
  *handle = opened;
  return ERROR_SUCCESS;
}

DWORD RenameRelative(HANDLE file, HANDLE root, const wchar_t* name, bool replace) noexcept {
  if (!Nt().setInformationFile) return ERROR_PROC_NOT_FOUND;
  const size_t length = std::wcslen(name);
  if (length > 32767) return ERROR_FILENAME_EXCED_RANGE;
  const size_t size = offsetof(FILE_RENAME_INFO, FileName) + (length + 1) * sizeof(wchar_t);
  UniqueHeap block(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size));
  if (!block) return ERROR_NOT_ENOUGH_MEMORY;
  auto* info = static_cast<FILE_RENAME_INFO*>(block.get());
  info->ReplaceIfExists = replace;
  info->RootDirectory = root;
  info->FileNameLength = static_cast<DWORD>(length * sizeof(wchar_t));
  std::wmemcpy(info->FileName, name, length);
  IO_STATUS_BLOCK status{};
  return ErrorOf(Nt().setInformationFile(file, &status, info, static_cast<ULONG>(size),
                                         kFileRenameInformation));
}

DWORD ReadFinalPath(HANDLE handle, UniqueHeap* path, DWORD* length) noexcept {
  *path->put() = HeapAlloc(GetProcessHeap(), 0, kFinalPathSize * sizeof(wchar_t));
  if (!*path) return ERROR_NOT_ENOUGH_MEMORY;
  wchar_t* const text = static_cast<wchar_t*>(path->get());
  *length = GetFinalPathNameByHandleW(handle, text, kFinalPathSize,
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (*length != 0 && *length < kFinalPathSize) return ERROR_SUCCESS;
  // Wine's GetFinalPathNameByHandleW takes no path longer than MAX_PATH; its
  // object name is the same path in the \??\ form.
  if (!Nt().queryObject) return *length ? ERROR_FILENAME_EXCED_RANGE : GetLastError();
  UniqueHeap block(HeapAlloc(GetProcessHeap(), 0, kObjectNameBytes));
  if (!block) return ERROR_NOT_ENOUGH_MEMORY;
  ULONG got = 0;
  const LONG status = Nt().queryObject(handle, kObjectNameInformation, block.get(),
                                       kObjectNameBytes, &got);
  if (status < 0) return ErrorOf(status);
  const auto* name = static_cast<const UNICODE_STRING*>(block.get());
  const size_t units = name->Length / sizeof(wchar_t);
  if (units < 4 || std::wcsncmp(name->Buffer, L"\\??\\", 4) != 0 || units >= kFinalPathSize) {
    return ERROR_BAD_PATHNAME;
  }
  std::wmemcpy(text, L"\\\\?\\", 4);
  std::wmemcpy(text + 4, name->Buffer + 4, units - 4);
  text[units] = L'\0';
  *length = static_cast<DWORD>(units);
  return ERROR_SUCCESS;
}

bool SamePath(const wchar_t* a, size_t aLength, const wchar_t* b, size_t bLength) noexcept {
  bool aShare = false, bShare = false;
  a = WithoutPrefix(a, &aLength, &aShare);
  b = WithoutPrefix(b, &bLength, &bShare);
  while (aLength > 0 && a[aLength - 1] == L'\\') --aLength;
  while (bLength > 0 && b[bLength - 1] == L'\\') --bLength;
  return aShare == bShare && CompareStringOrdinal(a, static_cast<int>(aLength), b,
                                                  static_cast<int>(bLength), TRUE) == CSTR_EQUAL;
}

DWORD OpenGuardedFolder(const wchar_t* path, const Caller& caller, GuardedFolder* folder,
                        UniqueHeap* refused) noexcept {
  if (!caller.guarded) {
    *folder->handle.put() = CreateFileW(path, kFolderAccess, kShareAll, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    return folder->handle ? ERROR_SUCCESS : GetLastError();
  }
  UniqueHeap fullBlock(HeapAlloc(GetProcessHeap(), 0, kFinalPathSize * sizeof(wchar_t)));
  if (!fullBlock) return ERROR_NOT_ENOUGH_MEMORY;
  wchar_t* const full = static_cast<wchar_t*>(fullBlock.get());
  const DWORD length = GetFullPathNameW(path, kFinalPathSize, full, nullptr);
  if (length == 0) return GetLastError();
  if (length >= kFinalPathSize) return ERROR_FILENAME_EXCED_RANGE;
  // Mostly no link lies on the path: the folder's final path is the path.
  *folder->handle.put() = CreateFileW(full, kFolderAccess, kShareAll, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (!folder->handle) return GetLastError();
  const DWORD error = ReadFinalPath(folder->handle.get(), &folder->finalPath, &folder->finalLength);
  if (error != ERROR_SUCCESS) return error;
  if (SamePath(full, length, static_cast<const wchar_t*>(folder->finalPath.get()),
               folder->finalLength)) {
    return ERROR_SUCCESS;
  }
  folder->handle.reset();
  folder->finalPath.reset();
  return Chase(full, length, caller, folder, refused);
}

DWORD OpenGuardedFolderOf(const wchar_t* path, const Caller& caller, GuardedFolder* folder,
                          const wchar_t** name, UniqueHeap* refused) noexcept {
  size_t length = 0, nameAt = 0;
  for (; path[length]; ++length) {
    if (path[length] == L'\\' || path[length] == L'/' || path[length] == L':') nameAt = length + 1;
  }
  if (nameAt == length) return ERROR_INVALID_NAME;
  *name = path + nameAt;
  // The folder's part of the path, or "." for a bare name; "C:" alone is
  // that drive's current folder, as "C:name" meant.
  UniqueHeap block(HeapAlloc(GetProcessHeap(), 0, (nameAt + 2) * sizeof(wchar_t)));
  if (!block) return ERROR_NOT_ENOUGH_MEMORY;
  wchar_t* const folderPath = static_cast<wchar_t*>(block.get());
  std::wmemcpy(folderPath, path, nameAt);
  size_t end = nameAt;
  if (end == 0 || path[end - 1] == L':') folderPath[end++] = L'.';
  folderPath[end] = L'\0';
  const DWORD error = OpenGuardedFolder(folderPath, caller, folder, refused);
  // The file's folder is missing: its path is not found, as a file's open
  // would say.
  return error == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : error;
}

DWORD LiesInFolder(const GuardedFolder& folder, HANDLE file, const wchar_t* name,
                   bool* inFolder) noexcept {
  UniqueHeap ownPath;
  DWORD ownLength = folder.finalLength;
  const wchar_t* folderPath = static_cast<const wchar_t*>(folder.finalPath.get());
  if (!folderPath) {
    const DWORD error = ReadFinalPath(folder.handle.get(), &ownPath, &ownLength);
    if (error != ERROR_SUCCESS) return error;
    folderPath = static_cast<const wchar_t*>(ownPath.get());
  }
  UniqueHeap filePath;
  DWORD fileLength = 0;
  bool redirected = true;
  const DWORD error = IsRedirected(folderPath, ownLength, file, name, std::wcslen(name), &filePath,
                                   &fileLength, &redirected);
  *inFolder = !redirected;
  return error;
}

DWORD CheckInFolder(const GuardedFolder& folder, HANDLE file, const wchar_t* name,
                    const Caller& caller) noexcept {
  if (!caller.guarded) return ERROR_SUCCESS;
  bool inFolder = false;
  const DWORD error = LiesInFolder(folder, file, name, &inFolder);
  if (error != ERROR_SUCCESS) return error;
  return inFolder || MayFollowIn(folder.handle.get(), caller) ? ERROR_SUCCESS
                                                              : ERROR_REPARSE_POINT_ENCOUNTERED;
}

DWORD ReadLinkCount(HANDLE file, DWORD* links) noexcept {
  FILE_STANDARD_INFO standard{};
  if (!GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard)) {
    return GetLastError();
  }
  *links = standard.NumberOfLinks;
  return ERROR_SUCCESS;
}

}  // namespace setupaid
