#include "fileio/folder.h"

#include <winternl.h>

#include <cstring>
#include <cwchar>

#include "trace/trace.h"

namespace setupaid {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr unsigned kUniqueNameTries = 8;

using GenRandomFn = BOOLEAN(WINAPI*)(void*, ULONG);

template <typename Fn>
Fn Lookup(const wchar_t* module, const char* name) {
  const HMODULE loaded = GetModuleHandleW(module);
  return reinterpret_cast<Fn>(loaded ? reinterpret_cast<void*>(GetProcAddress(loaded, name))
                                     : nullptr);
}

// 64 bits from the system's generator (RtlGenRandom, exported by advapi32,
// which the DLL imports anyway).
bool RandomBits(ULONGLONG* bits) {
  const GenRandomFn generate = Lookup<GenRandomFn>(L"advapi32.dll", "SystemFunction036");
  return generate && generate(bits, sizeof *bits);
}

}  // namespace

void TraceLinkRefused(const Folder& folder, const wchar_t* link) {
  TraceEvent event("link refused: a guarded caller follows no link a standard user could make");
  event.Path("link", link);
  if (folder.at.finalPath) {
    event.Path("folder", static_cast<const wchar_t*>(folder.at.finalPath.get()));
  }
  event.Error(ERROR_REPARSE_POINT_ENCOUNTERED);
}

DWORD OpenFolder(const wchar_t* path, Folder* folder) {
  DWORD error = ReadCaller(&folder->caller);
  if (error != ERROR_SUCCESS) return error;
  UniqueHeap refused;
  error = OpenGuardedFolder(path, folder->caller, &folder->at, &refused);
  if (error == ERROR_REPARSE_POINT_ENCOUNTERED) {
    TraceLinkRefused(*folder, refused ? static_cast<const wchar_t*>(refused.get()) : path);
  }
  return error;
}

DWORD OpenFolderOf(const wchar_t* path, Folder* folder, const wchar_t** name) {
  DWORD error = ReadCaller(&folder->caller);
  if (error != ERROR_SUCCESS) return error;
  UniqueHeap refused;
  error = OpenGuardedFolderOf(path, folder->caller, &folder->at, name, &refused);
  if (error == ERROR_REPARSE_POINT_ENCOUNTERED) {
    TraceLinkRefused(*folder, refused ? static_cast<const wchar_t*>(refused.get()) : path);
  }
  return error;
}

DWORD ReadFolderPath(Folder& folder, const wchar_t** path, DWORD* length) {
  if (!folder.at.finalPath) {
    const DWORD error =
        ReadFinalPath(folder.handle(), &folder.at.finalPath, &folder.at.finalLength);
    if (error != ERROR_SUCCESS) return error;
  }
  *path = static_cast<const wchar_t*>(folder.at.finalPath.get());
  *length = folder.at.finalLength;
  return ERROR_SUCCESS;
}

DWORD ReadIdentity(HANDLE file, FileIdentity* identity) {
  // FILE_ID_INFO and its class, which the SDK declares for Windows 8 on.
  struct {
    ULONGLONG volumeSerial;
    BYTE fileId[16];
  } info{};
  constexpr auto kFileIdInfo = static_cast<FILE_INFO_BY_HANDLE_CLASS>(18);
  if (!GetFileInformationByHandleEx(file, kFileIdInfo, &info, sizeof info)) return GetLastError();
  identity->volumeSerial = info.volumeSerial;
  std::memcpy(identity->fileId, info.fileId, sizeof info.fileId);
  return ERROR_SUCCESS;
}

DWORD OpenInFolder(const Folder& folder, const wchar_t* name, DWORD access, DWORD share,
                   UniqueFile* file) {
  DWORD error = OpenRelative(folder.handle(), name, access, share, FILE_OPEN,
                             FILE_NON_DIRECTORY_FILE | FILE_SEQUENTIAL_ONLY, nullptr, file->put());
  if (error != ERROR_SUCCESS) return error;
  error = CheckInFolder(folder.at, file->get(), name, folder.caller);
  if (error == ERROR_REPARSE_POINT_ENCOUNTERED) TraceLinkRefused(folder, name);
  if (error != ERROR_SUCCESS) file->reset();
  return error;
}

DWORD CreateInFolder(const Folder& folder, const wchar_t* name, DWORD access, DWORD share,
                     void* security, UniqueFile* file) {
  // FILE_CREATE fails on any entry of the name, a link to nowhere too, so
  // the file made is always a new one in this folder.
  const DWORD error = OpenRelative(folder.handle(), name, access, share, FILE_CREATE,
                                   FILE_NON_DIRECTORY_FILE, security, file->put());
  return error == ERROR_ALREADY_EXISTS ? ERROR_FILE_EXISTS : error;
}

DWORD CreateUniqueInFolder(const Folder& folder, const wchar_t* prefix, const wchar_t* suffix,
                           DWORD access, DWORD share, void* security, UniqueFile* file,
                           wchar_t* name, size_t nameSize) {
  const size_t prefixLength = std::wcslen(prefix), suffixLength = std::wcslen(suffix);
  if (prefixLength + kUniqueDigits + suffixLength >= nameSize) return ERROR_FILENAME_EXCED_RANGE;
  DWORD error = ERROR_FILE_EXISTS;
  for (unsigned attempt = 0; attempt < kUniqueNameTries && error == ERROR_FILE_EXISTS; ++attempt) {
    ULONGLONG bits = 0;
    if (!RandomBits(&bits)) return ERROR_GEN_FAILURE;
    std::wmemcpy(name, prefix, prefixLength);
    wsprintfW(name + prefixLength, L"%08lX%08lX", static_cast<DWORD>(bits >> 32),
              static_cast<DWORD>(bits));
    std::wmemcpy(name + prefixLength + kUniqueDigits, suffix, suffixLength + 1);
    error = CreateInFolder(folder, name, access, share, security, file);
  }
  return error;
}

DWORD FolderStaysPut(const Folder& folder, const wchar_t* name) {
  // No one else can swap a folder whose parent only the trusted accounts
  // can change.
  if (!folder.caller.guarded || folder.at.steadyParent) return ERROR_SUCCESS;
  // Wine's server joins the path the folder's handle was opened under (its
  // final path, which the open kept) and the new name, so a folder swapped
  // for a link since then would send the rename through the link.
  const wchar_t* path = nullptr;
  DWORD length = 0;
  DWORD error = ReadFolderPath(const_cast<Folder&>(folder), &path, &length);
  if (error != ERROR_SUCCESS) return error;
  ULONGLONG own = 0, index = 0;
  if ((error = ReadFileIndex(folder.handle(), &own)) != ERROR_SUCCESS) return error;
  UniqueFile now(CreateFileW(path, FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (now && (error = ReadFileIndex(now.get(), &index)) != ERROR_SUCCESS) return error;
  if (now && index == own) return ERROR_SUCCESS;
  TraceLinkRefused(folder, name);
  return ERROR_REPARSE_POINT_ENCOUNTERED;
}

DWORD RenameInFolder(HANDLE file, const Folder& folder, const wchar_t* name, bool replace) {
  DWORD error = FolderStaysPut(folder, name);
  if (error != ERROR_SUCCESS) return error;
  error = RenameRelative(file, folder.handle(), name, replace);
  // Under Wine a folder moved away between the check and the rename leaves
  // the rename no path to go by: that is the swap, and is told as one.
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
    const DWORD moved = FolderStaysPut(folder, name);
    if (moved != ERROR_SUCCESS) return moved;
  }
  return error;
}

DWORD RemoveInFolder(const Folder& folder, const wchar_t* name) {
  UniqueFile file;
  DWORD error = OpenRelative(
      folder.handle(), name, DELETE | READ_CONTROL | FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN,
      FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, nullptr, file.put());
  if (error != ERROR_SUCCESS) return error;
  LeftoverFacts facts;
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandleEx(file.get(), FileAttributeTagInfo, &tag, sizeof tag)) {
    return GetLastError();
  }
  facts.plainFile =
      !(tag.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
  DWORD links = 0;
  if ((error = ReadLinkCount(file.get(), &links)) != ERROR_SUCCESS) return error;
  facts.links = links;
  alignas(8) char room[512];
  DWORD needed = 0;
  if (GetKernelObjectSecurity(file.get(), OWNER_SECURITY_INFORMATION, room, sizeof room, &needed)) {
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    if (GetSecurityDescriptorOwner(room, &owner, &defaulted)) {
      facts.owner = TrusteeOf(folder.caller, owner);
    }
  }
  if ((error = LiesInFolder(folder.at, file.get(), name, &facts.inFolder)) != ERROR_SUCCESS) {
    return error;
  }
  if (!MayRemoveLeftover(folder.caller.guarded, facts)) return ERROR_ACCESS_DENIED;
  FILE_DISPOSITION_INFO disposition{TRUE};
  if (!SetFileInformationByHandle(file.get(), FileDispositionInfo, &disposition,
                                  sizeof disposition)) {
    return GetLastError();
  }
  return ERROR_SUCCESS;
}

namespace {

struct ListVisit {
  bool (*visit)(void* context, const wchar_t* name, DWORD attributes);
  void* context;
};

bool VisitName(void* context, const FolderEntry& entry) {
  const ListVisit& list = *static_cast<const ListVisit*>(context);
  return list.visit(list.context, entry.name, entry.attributes);
}

}  // namespace

DWORD ListFolderEntries(const Folder& folder, const wchar_t* mask,
                        bool (*visit)(void* context, const FolderEntry& entry), void* context) {
  // The first listing goes through the folder's own handle; a later one
  // needs a handle of its own, as the mask of a handle's first listing holds
  // for every later one.
  if (!folder.listed) {
    folder.listed = true;
    return ListDirectory(folder.handle(), mask, visit, context);
  }
  UniqueFile listing;
  const DWORD error = OpenRelative(folder.handle(), L"", FILE_LIST_DIRECTORY, kShareAll, FILE_OPEN,
                                   FILE_DIRECTORY_FILE, nullptr, listing.put());
  if (error != ERROR_SUCCESS) return error;
  return ListDirectory(listing.get(), mask, visit, context);
}

DWORD ListFolder(const Folder& folder, const wchar_t* mask,
                 bool (*visit)(void* context, const wchar_t* name, DWORD attributes),
                 void* context) {
  ListVisit list{visit, context};
  return ListFolderEntries(folder, mask, VisitName, &list);
}

}  // namespace setupaid
