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
using QueryInformationFileFn = LONG(WINAPI*)(HANDLE, IO_STATUS_BLOCK*, void*, ULONG, int);
using QueryDirectoryFileFn = LONG(WINAPI*)(HANDLE, HANDLE, void*, void*, IO_STATUS_BLOCK*, void*,
                                           ULONG, int, BOOLEAN, UNICODE_STRING*, BOOLEAN);
constexpr int kFileInternalInformation = 6;
constexpr int kFileIdFullDirectoryInformation = 38;
constexpr LONG kNoMoreFiles = static_cast<LONG>(0x80000006);
constexpr LONG kNoSuchFile = static_cast<LONG>(0xC000000F);
// The longest name a listing hands out; longer ones are no file's of ours.
constexpr size_t kListedNameSize = 256;

struct DirectoryEntry {  // FILE_ID_FULL_DIR_INFORMATION
  ULONG nextEntryOffset;
  ULONG fileIndex;
  LARGE_INTEGER times[4];
  LARGE_INTEGER endOfFile;
  LARGE_INTEGER allocationSize;
  ULONG fileAttributes;
  ULONG fileNameLength;
  ULONG eaSize;
  LARGE_INTEGER fileId;
  WCHAR fileName[1];
};
constexpr int kObjectNameInformation = 1;
constexpr ULONG kObjectNameBytes = sizeof(UNICODE_STRING) + kFinalPathSize * sizeof(wchar_t);

// The entries of ntdll the DLL does not import; looked up once.
struct NtEntries {
  NtCreateFileFn createFile;
  NtSetInformationFileFn setInformationFile;
  StatusToErrorFn statusToError;
  QueryObjectFn queryObject;
  QueryInformationFileFn queryInformationFile;
  QueryDirectoryFileFn queryDirectoryFile;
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
    entries.queryInformationFile =
        reinterpret_cast<QueryInformationFileFn>(find("NtQueryInformationFile"));
    entries.queryDirectoryFile =
        reinterpret_cast<QueryDirectoryFileFn>(find("NtQueryDirectoryFile"));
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

// What query(buffer, size, &needed) writes: in room, or in *heap when it
// needs more; null with the last error set when it fails.
template <typename Query>
void* QueryInto(void* room, DWORD roomSize, UniqueHeap* heap, Query query) {
  DWORD needed = 0;
  if (query(room, roomSize, &needed)) return room;
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed == 0) return nullptr;
  *heap->put() = HeapAlloc(GetProcessHeap(), 0, needed);
  if (!*heap) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return query(heap->get(), needed, &needed) ? heap->get() : nullptr;
}

// A token's information of a class in room, or in *heap when it needs more.
void* TokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS kind, void* room, DWORD roomSize,
                       UniqueHeap* heap) {
  return QueryInto(room, roomSize, heap, [&](void* buffer, DWORD size, DWORD* needed) {
    return GetTokenInformation(token, kind, buffer, size, needed);
  });
}

// GetCurrentThreadEffectiveToken(): the thread's token when it impersonates,
// else the process's, with no handle to open and close.
HANDLE EffectiveToken() { return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-6)); }

DWORD ReadUser(const Caller& caller) noexcept {
  if (caller.userRead) return ERROR_SUCCESS;
  alignas(8) char room[512];
  UniqueHeap heap;
  const auto* user = static_cast<TOKEN_USER*>(
      TokenInformation(EffectiveToken(), TokenUser, room, sizeof room, &heap));
  if (!user || !CopySid(sizeof caller.user, caller.user, user->User.Sid)) return GetLastError();
  caller.userRead = true;
  return ERROR_SUCCESS;
}

DWORD ReadTokenFacts(const Caller& caller, TokenFacts* facts) {
  alignas(8) char room[1024];
  UniqueHeap heap;
  const auto* groups = static_cast<TOKEN_GROUPS*>(
      TokenInformation(EffectiveToken(), TokenGroups, room, sizeof room, &heap));
  if (!groups) return GetLastError();
  for (DWORD i = 0; i < groups->GroupCount; ++i) {
    if (!EqualSid(groups->Groups[i].Sid, kAdministrators.get())) continue;
    const DWORD attributes = groups->Groups[i].Attributes;
    facts->adminsDenyOnly = (attributes & SE_GROUP_USE_FOR_DENY_ONLY) != 0;
    facts->adminsEnabled = !facts->adminsDenyOnly && (attributes & SE_GROUP_ENABLED);
  }
  // The Administrators decide most calls; the rest need the user too.
  if (facts->adminsEnabled) return ERROR_SUCCESS;
  DWORD error = ReadUser(caller);
  if (error != ERROR_SUCCESS) return error;
  facts->localSystem = EqualSid(caller.user, kSystem.get());
  TOKEN_ELEVATION elevation{};
  DWORD got = 0;
  if (!GetTokenInformation(EffectiveToken(), TokenElevation, &elevation, sizeof elevation, &got)) {
    return GetLastError();
  }
  facts->elevated = elevation.TokenIsElevated != 0;
  return ERROR_SUCCESS;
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

struct EntryMatch {
  bool found = false;
  DWORD attributes = 0;
  ULONGLONG index = 0;
};

bool TakeEntry(void* context, const FolderEntry& entry) {
  EntryMatch& match = *static_cast<EntryMatch*>(context);
  match = EntryMatch{true, entry.attributes, entry.index};
  return false;
}

// Whether `opened`, opened as name relative to parent, is parent's own entry
// of that name: no link, and the very file. Unlike a final path, which Wine
// derives from the path after the open, this holds however the names
// changed meanwhile. Lists parent, so a handle is asked this once.
DWORD IsOwnEntry(HANDLE parent, const wchar_t* name, HANDLE opened, bool* own) {
  *own = false;
  ULONGLONG index = 0;
  DWORD error = ReadFileIndex(opened, &index);
  if (error != ERROR_SUCCESS) return error;
  EntryMatch match;
  error = ListDirectory(parent, name, TakeEntry, &match);
  if (error != ERROR_SUCCESS) return error;
  *own = match.found && !(match.attributes & FILE_ATTRIBUTE_REPARSE_POINT) && match.index == index;
  return ERROR_SUCCESS;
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
    bool own = false;
    if (!redirected &&
        (error = IsOwnEntry(current.get(), name, next.get(), &own)) != ERROR_SUCCESS) {
      return error;
    }
    redirected = redirected || !own;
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

void* ReadSecurity(HANDLE object, SECURITY_INFORMATION what, void* room, DWORD roomSize,
                   UniqueHeap* heap) noexcept {
  return QueryInto(room, roomSize, heap, [&](void* buffer, DWORD size, DWORD* needed) {
    return GetKernelObjectSecurity(object, what, buffer, size, needed);
  });
}

DWORD ReadCaller(Caller* caller) noexcept {
  caller->guarded = true;
  caller->userRead = false;
  TokenFacts facts;
  const DWORD error = ReadTokenFacts(*caller, &facts);
  if (error != ERROR_SUCCESS) return error;
  caller->guarded = IsGuardedCaller(facts);
  return ERROR_SUCCESS;
}

DWORD ReadCallerUser(const Caller& caller) noexcept { return ReadUser(caller); }

DWORD MakePrivateSecurity(const Caller& caller, bool inherit, PrivateSecurity* security) noexcept {
  DWORD error = ReadCallerUser(caller);
  if (error != ERROR_SUCCESS) return error;
  BYTE system[SECURITY_MAX_SID_SIZE], admins[SECURITY_MAX_SID_SIZE];
  DWORD systemSize = sizeof system, adminsSize = sizeof admins;
  PACL acl = reinterpret_cast<PACL>(security->acl);
  const DWORD flags = inherit ? OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE : 0;
  const bool made =
      CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &systemSize) &&
      CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &adminsSize) &&
      InitializeAcl(acl, sizeof security->acl, ACL_REVISION) &&
      AddAccessAllowedAceEx(acl, ACL_REVISION, flags, FILE_ALL_ACCESS, caller.user) &&
      AddAccessAllowedAceEx(acl, ACL_REVISION, flags, FILE_ALL_ACCESS, system) &&
      AddAccessAllowedAceEx(acl, ACL_REVISION, flags, FILE_ALL_ACCESS, admins) &&
      InitializeSecurityDescriptor(&security->descriptor, SECURITY_DESCRIPTOR_REVISION) &&
      SetSecurityDescriptorDacl(&security->descriptor, TRUE, acl, FALSE) &&
      SetSecurityDescriptorControl(&security->descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
  return made ? ERROR_SUCCESS : GetLastError();
}

Trustee TrusteeOf(const Caller& caller, PSID sid) noexcept {
  if (!sid || !IsValidSid(sid)) return Trustee::kOther;
  if (EqualSid(sid, kSystem.get())) return Trustee::kSystem;
  if (EqualSid(sid, kAdministrators.get())) return Trustee::kAdministrators;
  if (EqualSid(sid, kTrustedInstaller.get())) return Trustee::kTrustedInstaller;
  if (ReadUser(caller) == ERROR_SUCCESS && EqualSid(sid, caller.user)) {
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
  const LONG status =
      Nt().queryObject(handle, kObjectNameInformation, block.get(), kObjectNameBytes, &got);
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
  // Mostly no link lies on the path. The folder's parent is opened by the
  // path and the folder in it; the folder's final path must be the path
  // given (Wine works it out from the parent's path, so a link anywhere on
  // the way shows there), and the folder must be the parent's own entry of
  // its name (no swap between the opens). A link anywhere, or a swap, sends
  // the path to the chase. The final path kept is the folder handle's own,
  // the one Wine resolves a rename relative to the handle through.
  size_t end = length;
  while (end > 0 && full[end - 1] == L'\\') --end;
  size_t nameAt = end;
  while (nameAt > 0 && full[nameAt - 1] != L'\\') --nameAt;
  const size_t rootLength = RootLength(full, length);
  if (rootLength == 0 || nameAt < rootLength || nameAt == end) {
    return Chase(full, length, caller, folder, refused);
  }
  UniqueHeap parentText, nameText;
  size_t parentLength = 0, nameLength = 0;
  DWORD error = Joined(full, nameAt, L"", 0, &parentText, &parentLength);
  if (error == ERROR_SUCCESS) {
    error = Joined(L"", 0, full + nameAt, end - nameAt, &nameText, &nameLength);
  }
  if (error != ERROR_SUCCESS) return error;
  const wchar_t* const name = static_cast<const wchar_t*>(nameText.get()) + 1;
  UniqueFile parent(CreateFileW(static_cast<const wchar_t*>(parentText.get()), kFolderAccess,
                                kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                nullptr));
  bool own = false;
  if (parent && OpenRelative(parent.get(), name, kFolderAccess, kShareAll, FILE_OPEN,
                             FILE_DIRECTORY_FILE | FILE_OPEN_FOR_BACKUP_INTENT, nullptr,
                             folder->handle.put()) == ERROR_SUCCESS) {
    error = ReadFinalPath(folder->handle.get(), &folder->finalPath, &folder->finalLength);
    if (error != ERROR_SUCCESS) return error;
    if (SamePath(full, end, static_cast<const wchar_t*>(folder->finalPath.get()),
                 folder->finalLength)) {
      // A parent that only the trusted accounts can change holds no link or
      // swap of anyone else's; any other is listed for the folder's entry.
      FolderFacts facts;
      folder->steadyParent =
          ReadFolderFacts(parent.get(), caller, &facts) == ERROR_SUCCESS && MayFollow(true, facts);
      own = folder->steadyParent;
      if (!own &&
          (error = IsOwnEntry(parent.get(), name, folder->handle.get(), &own)) != ERROR_SUCCESS) {
        return error;
      }
    }
  }
  if (own) return ERROR_SUCCESS;
  // The chase finds the link, or meets the failure of the open again.
  folder->handle.reset();
  folder->finalPath.reset();
  folder->finalLength = 0;
  folder->steadyParent = false;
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

DWORD ReadFileIndex(HANDLE file, ULONGLONG* index) noexcept {
  if (Nt().queryInformationFile) {
    IO_STATUS_BLOCK status{};
    LARGE_INTEGER internal{};
    if (Nt().queryInformationFile(file, &status, &internal, sizeof internal,
                                  kFileInternalInformation) >= 0) {
      *index = static_cast<ULONGLONG>(internal.QuadPart);
      return ERROR_SUCCESS;
    }
  }
  // The same index, the slower way.
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) return GetLastError();
  *index = (static_cast<ULONGLONG>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return ERROR_SUCCESS;
}

DWORD ListDirectory(HANDLE folder, const wchar_t* mask,
                    bool (*visit)(void* context, const FolderEntry& entry),
                    void* context) noexcept {
  if (!Nt().queryDirectoryFile) return ERROR_PROC_NOT_FOUND;
  UNICODE_STRING pattern;
  if (!UnicodeName(mask, std::wcslen(mask), &pattern)) return ERROR_FILENAME_EXCED_RANGE;
  alignas(8) char entries[4096];
  wchar_t name[kListedNameSize];
  for (BOOLEAN restart = TRUE;; restart = FALSE) {
    IO_STATUS_BLOCK status{};
    const LONG result =
        Nt().queryDirectoryFile(folder, nullptr, nullptr, nullptr, &status, entries, sizeof entries,
                                kFileIdFullDirectoryInformation, FALSE, &pattern, restart);
    if (result == kNoMoreFiles || result == kNoSuchFile) return ERROR_SUCCESS;
    if (result < 0) return ErrorOf(result);
    for (const char* at = entries;;) {
      const auto* entry = reinterpret_cast<const DirectoryEntry*>(at);
      const size_t units = entry->fileNameLength / sizeof(wchar_t);
      if (units < kListedNameSize) {
        std::wmemcpy(name, entry->fileName, units);
        name[units] = L'\0';
        const FolderEntry found{name, entry->fileAttributes,
                                static_cast<ULONGLONG>(entry->fileId.QuadPart)};
        if (!visit(context, found)) return ERROR_SUCCESS;
      }
      if (entry->nextEntryOffset == 0) break;
      at += entry->nextEntryOffset;
    }
  }
}

}  // namespace setupaid
