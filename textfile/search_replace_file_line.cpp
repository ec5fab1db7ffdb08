// SearchReplaceFileLine: reads the file, lets the line rules write the new
// content into a temporary file beside it, and puts that in its place.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "exports/owners.h"
#include "exports/setupaid.h"
#include "textfile/line_edit.h"

namespace setupaid {
namespace {

constexpr DWORD kReadChunk = 1 << 20;
// The platform refuses to rewrite these; Wine running as root does not, so
// the attributes are checked here.
constexpr DWORD kRefusedAttributes = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY |
                                     FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

// Reads the text of path into list, up to the end of the file or a Ctrl-Z.
// Returns ERROR_SUCCESS or the Win32 code of the open or read that failed.
DWORD ReadTextFile(const char* path, LineList& list) {
  UniqueFile file(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file) return GetLastError();
  LARGE_INTEGER size{};
  // A size past SIZE_MAX is not reserved; its bytes stop fitting below.
  if (GetFileSizeEx(file.get(), &size) && size.QuadPart > 0 &&
      static_cast<unsigned long long>(size.QuadPart) <= SIZE_MAX &&
      !list.text.reserve(static_cast<size_t>(size.QuadPart))) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  UniqueHeap chunk(HeapAlloc(GetProcessHeap(), 0, kReadChunk));
  if (!chunk) return ERROR_NOT_ENOUGH_MEMORY;
  char* const bytes = static_cast<char*>(chunk.get());
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.get(), bytes, kReadChunk, &got, nullptr)) return GetLastError();
    if (got == 0 || !AppendFileBytes(list, bytes, got)) break;
  }
  EndFileBytes(list);
  return list.outOfMemory ? ERROR_NOT_ENOUGH_MEMORY : ERROR_SUCCESS;
}

struct FileSink {
  HANDLE file;
  DWORD error;
};

bool WriteToFile(void* context, const char* bytes, size_t count) {
  FileSink* sink = static_cast<FileSink*>(context);
  while (count > 0) {
    const DWORD want = count > kReadChunk ? kReadChunk : static_cast<DWORD>(count);
    DWORD written = 0;
    if (!WriteFile(sink->file, bytes, want, &written, nullptr)) {
      sink->error = GetLastError();
      return false;
    }
    if (written != want) {
      sink->error = ERROR_WRITE_FAULT;
      return false;
    }
    bytes += written;
    count -= written;
  }
  return true;
}

// The length of the directory part of path, its last separator included.
size_t DirectoryLength(const char* path) {
  size_t length = 0;
  for (size_t i = 0; path[i]; ++i) {
    if (path[i] == '\\' || path[i] == '/' || path[i] == ':') length = i + 1;
  }
  return length;
}

// Creates a new, empty file in the directory of path, named in *tempPath
// (with its terminating NUL). Returns ERROR_SUCCESS or the Win32 code of the
// last create that failed; *tempPath is empty then.
DWORD CreateTempBeside(const char* path, ByteBuffer* tempPath, UniqueFile& file) {
  const size_t dirLength = DirectoryLength(path);
  char name[40];
  DWORD error = ERROR_FILE_EXISTS;
  for (unsigned attempt = 0; attempt < 100 && error == ERROR_FILE_EXISTS; ++attempt) {
    std::snprintf(name, sizeof name, "~sa%lx-%u.tmp", GetCurrentProcessId(), attempt);
    if (!tempPath->assign(path, dirLength) || !tempPath->append(name, std::strlen(name) + 1)) {
      tempPath->clear();
      return ERROR_NOT_ENOUGH_MEMORY;
    }
    *file.put() = CreateFileA(tempPath->data(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file) return ERROR_SUCCESS;
    error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS) error = ERROR_FILE_EXISTS;
  }
  tempPath->clear();
  return error;
}

// Writes the edited text into a new temporary file beside path, with the
// original's creation time, flushed and closed. Returns ERROR_SUCCESS or a
// Win32 code; *tempPath names the file made, if any, for the caller to remove.
DWORD WriteTempFile(const char* path, const WIN32_FILE_ATTRIBUTE_DATA& original,
                    const LineList& list, const LineEditTexts& texts, ByteBuffer* tempPath) {
  UniqueFile file;
  DWORD error = CreateTempBeside(path, tempPath, file);
  if (error != ERROR_SUCCESS) return error;
  FileSink sink{file.get(), ERROR_SUCCESS};
  // The rules fail on their own only for want of memory.
  if (!WriteLineEdit(list, texts, WriteToFile, &sink)) {
    return sink.error != ERROR_SUCCESS ? sink.error : ERROR_NOT_ENOUGH_MEMORY;
  }
  if (!SetFileTime(file.get(), &original.ftCreationTime, nullptr, nullptr)) return GetLastError();
  if (!FlushFileBuffers(file.get())) return GetLastError();
  if (!CloseHandle(file.release())) return GetLastError();
  return ERROR_SUCCESS;
}

// Gives the file named `to` the DACL of the file named `from`.
DWORD CopyDacl(const char* from, const char* to) {
  DWORD needed = 0;
  GetFileSecurityA(from, DACL_SECURITY_INFORMATION, nullptr, 0, &needed);
  if (needed == 0) return GetLastError();
  UniqueHeap descriptor(HeapAlloc(GetProcessHeap(), 0, needed));
  if (!descriptor) return ERROR_NOT_ENOUGH_MEMORY;
  if (!GetFileSecurityA(from, DACL_SECURITY_INFORMATION, descriptor.get(), needed, &needed)) {
    return GetLastError();
  }
  if (!SetFileSecurityA(to, DACL_SECURITY_INFORMATION, descriptor.get())) return GetLastError();
  return ERROR_SUCCESS;
}

// Puts the finished temporary file in the place of path, keeping the
// original's DACL and attributes. Wine's ReplaceFileA moves the original
// aside before moving the new file in, so a kill between the two leaves no
// file at all, and it drops the DACL; a rename over the original is atomic
// on both systems once the temporary file carries what the original had.
DWORD PutInPlace(const char* path, DWORD attributes, const char* tempPath) {
  constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED |
                                    FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_TEMPORARY;
  const DWORD kept = attributes & kKeptAttributes;
  DWORD error = CopyDacl(path, tempPath);
  if (error != ERROR_SUCCESS) return error;
  if (!SetFileAttributesA(tempPath, kept ? kept : FILE_ATTRIBUTE_NORMAL)) {
    return GetLastError();
  }
  if (!MoveFileExA(tempPath, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return GetLastError();
  }
  return ERROR_SUCCESS;
}

// The whole call. Returns ERROR_SUCCESS, or the Win32 code that stopped it
// with the file left as it was.
DWORD SearchReplaceFile(const char* filePath, const LineEditTexts& texts) noexcept {
  const char* const path = filePath ? filePath : "";
  WIN32_FILE_ATTRIBUTE_DATA original{};
  if (!GetFileAttributesExA(path, GetFileExInfoStandard, &original)) return GetLastError();
  if (original.dwFileAttributes & kRefusedAttributes) return ERROR_ACCESS_DENIED;
  LineList list;
  DWORD error = ReadTextFile(path, list);
  // A file that could not be read to its end is never rewritten.
  if (error != ERROR_SUCCESS) return error;
  ByteBuffer tempPath;
  error = WriteTempFile(path, original, list, texts, &tempPath);
  if (error == ERROR_SUCCESS) error = PutInPlace(path, original.dwFileAttributes, tempPath.data());
  if (error != ERROR_SUCCESS && !tempPath.empty()) DeleteFileA(tempPath.data());
  return error;
}

// Ends the host with status 1 once the runtime's pending stream output is out.
[[noreturn]] void EndHostProcess() {
  std::fflush(nullptr);
  ExitProcess(1);
}

}  // namespace
}  // namespace setupaid

extern "C" void __stdcall SearchReplaceFileLine(const char* filePath, const char* lineKey,
                                                char* lineCondition, char* lineConditionMode,
                                                char* fileCondition, char* fileConditionMode,
                                                const char* newLine) noexcept {
  setupaid::LowerAscii(lineCondition);
  setupaid::LowerAscii(lineConditionMode);
  setupaid::LowerAscii(fileCondition);
  setupaid::LowerAscii(fileConditionMode);
  const setupaid::LineEditTexts texts{lineKey,       lineCondition,     lineConditionMode,
                                      fileCondition, fileConditionMode, newLine};
  if (setupaid::SearchReplaceFile(filePath, texts) != ERROR_SUCCESS) setupaid::EndHostProcess();
}
