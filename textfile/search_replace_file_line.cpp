// SearchReplaceFileLine: streams the edit of the file into a temporary file
// beside it, and puts that in its place.
#include <windows.h>

#include <cstdint>
#include <cstdio>

#include "exports/owners.h"
#include "exports/setupaid.h"
#include "textfile/file_access.h"
#include "textfile/line_edit.h"
#include "textfile/search_replace_file_line.h"

namespace setupaid {
namespace {

// The platform refuses to rewrite these; Wine running as root does not, so
// the attributes are checked here.
constexpr DWORD kRefusedAttributes = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY |
                                     FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

// The block of a file smaller than the usual one: the file and room to see
// its end.
constexpr size_t kSmallestBlock = 64 * 1024;

// The original, read at any offset; the error of a failed read is kept here.
struct FileSource {
  HANDLE file;
  RetryBudget* budget;
  DWORD error;
};

bool ReadFromFile(void* context, uint64_t offset, char* bytes, size_t count, size_t* got) {
  FileSource* source = static_cast<FileSource*>(context);
  DWORD read = 0;
  source->error =
      ReadAt(source->file, offset, bytes, count > MAXDWORD ? MAXDWORD : static_cast<DWORD>(count),
             &read, *source->budget);
  *got = read;
  return source->error == ERROR_SUCCESS;
}

// What has been written is flushed from a second thread every this many
// bytes, while the edit goes on, so that the flush before the replace has
// little left to do.
constexpr size_t kBackgroundFlushBytes = 4 << 20;

// The second thread, started at the first kBackgroundFlushBytes written, and
// always stopped and joined before the replacement is flushed or removed.
struct BackgroundFlush {
  HANDLE file = INVALID_HANDLE_VALUE;
  UniqueHandle wake;  // auto-reset: flush what has been written so far
  UniqueHandle thread;
  volatile LONG stopping = 0;

  BackgroundFlush() noexcept = default;
  BackgroundFlush(const BackgroundFlush&) = delete;
  BackgroundFlush& operator=(const BackgroundFlush&) = delete;
  ~BackgroundFlush() { Stop(); }

  void Stop() noexcept {
    if (!thread) return;
    InterlockedExchange(&stopping, 1);
    SetEvent(wake.get());
    WaitForSingleObject(thread.get(), INFINITE);
    thread.reset();
  }
};

DWORD WINAPI FlushInBackground(void* context) {
  BackgroundFlush* flush = static_cast<BackgroundFlush*>(context);
  while (WaitForSingleObject(flush->wake.get(), INFINITE) == WAIT_OBJECT_0 && !flush->stopping) {
    // A failure shows again in the last flush, which is checked.
    FlushFileBuffers(flush->file);
  }
  return 0;
}

// Asks for a flush in the background, starting the thread the first time.
// Without a thread the last flush does it all.
void KickBackgroundFlush(BackgroundFlush& flush) {
  if (!flush.thread) {
    if (!flush.wake) *flush.wake.put() = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!flush.wake) return;
    *flush.thread.put() = CreateThread(nullptr, 64 * 1024, FlushInBackground, &flush,
                                       STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!flush.thread) return;
  }
  SetEvent(flush.wake.get());
}

struct FileSink {
  HANDLE file;
  RetryBudget* budget;
  DWORD error;
  BackgroundFlush* flush;
  size_t unflushed;
};

bool WriteToFile(void* context, const char* bytes, size_t count) {
  FileSink* sink = static_cast<FileSink*>(context);
  sink->error = WriteAll(sink->file, bytes, count, *sink->budget);
  if (sink->error != ERROR_SUCCESS) return false;
  sink->unflushed += count;
  if (sink->unflushed >= kBackgroundFlushBytes) {
    sink->unflushed = 0;
    KickBackgroundFlush(*sink->flush);
  }
  return true;
}

// Streams the edit of the open original into the replacement, gives it the
// original's creation time, and flushes it. Returns ERROR_SUCCESS or a Win32
// code.
DWORD WriteReplacement(HANDLE original, const WIN32_FILE_ATTRIBUTE_DATA& attributes,
                       const LineEditTexts& texts, RetryBudget& budget, Replacement& replacement) {
  const HANDLE file = replacement.file.get();
  FileSource source{original, &budget, ERROR_SUCCESS};
  BackgroundFlush flush;
  flush.file = file;
  FileSink sink{file, &budget, ERROR_SUCCESS, &flush, 0};
  // Wine touches the whole buffer given to ReadFile, so a small file gets a
  // block no larger than it needs.
  StreamOptions options;
  LARGE_INTEGER size{};
  if (GetFileSizeEx(original, &size) && size.QuadPart < static_cast<LONGLONG>(kStreamBlockBytes)) {
    options.blockBytes = static_cast<size_t>(size.QuadPart) + kSmallestBlock;
  }
  switch (StreamLineEdit(ReadFromFile, &source, texts, WriteToFile, &sink, nullptr, options)) {
    case StreamResult::kDone:
      break;
    case StreamResult::kReadError:
      // A read that succeeded but came back short of what was read before.
      return source.error != ERROR_SUCCESS ? source.error : ERROR_READ_FAULT;
    case StreamResult::kWriteError:
      return sink.error;
    case StreamResult::kOutOfMemory:
      return ERROR_NOT_ENOUGH_MEMORY;
  }
  flush.Stop();
  if (!SetFileTime(file, &attributes.ftCreationTime, nullptr, nullptr)) return GetLastError();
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
  WIN32_FILE_ATTRIBUTE_DATA attributes{};
  error = ReadAttributes(path.get(), &attributes, budget);
  if (error != ERROR_SUCCESS) return error;
  if (attributes.dwFileAttributes & kRefusedAttributes) return ERROR_ACCESS_DENIED;
  // The edit may read parts of the file twice; while it reads, others may
  // read the file but not change it, so the new content is the edit of one
  // content.
  UniqueFile original;
  error = OpenExisting(path.get(), GENERIC_READ, FILE_SHARE_READ, budget, &original);
  if (error != ERROR_SUCCESS) return error;
  Replacement replacement;
  error = CreateReplacement(path.get(), budget, &replacement);
  if (error == ERROR_SUCCESS) {
    error = WriteReplacement(original.get(), attributes, texts, budget, replacement);
  }
  // A file still open cannot be replaced.
  original.reset();
  if (error == ERROR_SUCCESS) {
    error = PutReplacementInPlace(replacement, path.get(), attributes.dwFileAttributes, budget);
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
