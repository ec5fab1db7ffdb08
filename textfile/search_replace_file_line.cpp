// SearchReplaceFileLine: reads the file, lets the line rules write the new
// content into a temporary file beside it, and puts that in its place.
#include <windows.h>

#include <cstdio>

#include "exports/owners.h"
#include "exports/setupaid.h"
#include "textfile/file_access.h"
#include "textfile/line_edit.h"
#include "textfile/search_replace_file_line.h"

namespace setupaid {
namespace {

constexpr DWORD kReadChunk = 1 << 20;
// The platform refuses to rewrite these; Wine running as root does not, so
// the attributes are checked here.
constexpr DWORD kRefusedAttributes = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY |
                                     FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

// Reads the text of path into list, up to the end of the file or a Ctrl-Z.
// Returns ERROR_SUCCESS or the Win32 code of the open or read that failed.
DWORD ReadTextFile(const wchar_t* path, RetryBudget& budget, LineList& list) {
  UniqueFile file;
  DWORD error = OpenExisting(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, budget, &file);
  if (error != ERROR_SUCCESS) return error;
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
    error = ReadRetried(file.get(), bytes, kReadChunk, &got, budget);
    if (error != ERROR_SUCCESS) return error;
    if (got == 0 || !AppendFileBytes(list, bytes, got)) break;
  }
  EndFileBytes(list);
  return list.outOfMemory ? ERROR_NOT_ENOUGH_MEMORY : ERROR_SUCCESS;
}

struct FileSink {
  HANDLE file;
  RetryBudget* budget;
  DWORD error;
};

bool WriteToFile(void* context, const char* bytes, size_t count) {
  FileSink* sink = static_cast<FileSink*>(context);
  sink->error = WriteAll(sink->file, bytes, count, *sink->budget);
  return sink->error == ERROR_SUCCESS;
}

// Writes the edited text into the replacement, with the original's creation
// time, and flushes it. Returns ERROR_SUCCESS or a Win32 code.
DWORD WriteReplacement(const WIN32_FILE_ATTRIBUTE_DATA& original, const LineList& list,
                       const LineEditTexts& texts, RetryBudget& budget, Replacement& replacement) {
  const HANDLE file = replacement.file.get();
  FileSink sink{file, &budget, ERROR_SUCCESS};
  // The rules fail on their own only for want of memory.
  if (!WriteLineEdit(list, texts, WriteToFile, &sink)) {
    return sink.error != ERROR_SUCCESS ? sink.error : ERROR_NOT_ENOUGH_MEMORY;
  }
  if (!SetFileTime(file, &original.ftCreationTime, nullptr, nullptr)) return GetLastError();
  if (!FlushFileBuffers(file)) return GetLastError();
  return ERROR_SUCCESS;
}

// The whole call. Returns ERROR_SUCCESS, or the Win32 code that stopped it
// with the file left as it was and no temporary file beside it.
DWORD SearchReplaceFile(const char* filePath, const LineEditTexts& texts) noexcept {
  RetryBudget budget;
  WidePath path;
  DWORD error = ToWidePath(filePath, &path);
  if (error != ERROR_SUCCESS) return error;
  WIN32_FILE_ATTRIBUTE_DATA original{};
  error = ReadAttributes(path.get(), &original, budget);
  if (error != ERROR_SUCCESS) return error;
  if (original.dwFileAttributes & kRefusedAttributes) return ERROR_ACCESS_DENIED;
  LineList list;
  error = ReadTextFile(path.get(), budget, list);
  // A file that could not be read to its end is never rewritten.
  if (error != ERROR_SUCCESS) return error;
  Replacement replacement;
  error = CreateReplacement(path.get(), budget, &replacement);
  if (error == ERROR_SUCCESS) error = WriteReplacement(original, list, texts, budget, replacement);
  if (error == ERROR_SUCCESS) {
    error = PutReplacementInPlace(replacement, path.get(), original.dwFileAttributes, budget);
  }
  return error;
}

}  // namespace

DWORD EditTextFile(const char* filePath, const char* lineKey, char* lineCondition,
                   char* lineConditionMode, char* fileCondition, char* fileConditionMode,
                   const char* newLine) noexcept {
  LowerAscii(lineCondition);
  LowerAscii(lineConditionMode);
  LowerAscii(fileCondition);
  LowerAscii(fileConditionMode);
  const LineEditTexts texts{lineKey,       lineCondition,     lineConditionMode,
                            fileCondition, fileConditionMode, newLine};
  return SearchReplaceFile(filePath, texts);
}

void EndHostProcess() noexcept {
  std::fflush(nullptr);
  ExitProcess(1);
}

int ReportedResult(DWORD error) noexcept { return HRESULT_FROM_WIN32(error); }

}  // namespace setupaid

extern "C" void __stdcall SearchReplaceFileLine(const char* filePath, const char* lineKey,
                                                char* lineCondition, char* lineConditionMode,
                                                char* fileCondition, char* fileConditionMode,
                                                const char* newLine) noexcept {
  if (setupaid::EditTextFile(filePath, lineKey, lineCondition, lineConditionMode, fileCondition,
                             fileConditionMode, newLine) != ERROR_SUCCESS) {
    setupaid::EndHostProcess();
  }
}

extern "C" int __stdcall SearchReplaceFileLineResult(const char* filePath, const char* lineKey,
                                                     char* lineCondition, char* lineConditionMode,
                                                     char* fileCondition, char* fileConditionMode,
                                                     const char* newLine) noexcept {
  return setupaid::ReportedResult(setupaid::EditTextFile(filePath, lineKey, lineCondition,
                                                         lineConditionMode, fileCondition,
                                                         fileConditionMode, newLine));
}
