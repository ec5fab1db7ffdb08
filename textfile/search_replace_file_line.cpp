// SearchReplaceFileLine: streams the edit of the file into a temporary file
// beside it, and puts that in its place.
#include <windows.h>

#include <cstdint>
#include <cstdio>

#include "exports/owners.h"
#include "exports/setupaid.h"
#include "textfile/edit_lock.h"
#include "textfile/file_access.h"
#include "textfile/line_edit.h"
#include "textfile/search_replace_file_line.h"
#include "textfile/text_encoding.h"

namespace setupaid {
namespace {

// The platform refuses to rewrite these; Wine running as root does not, so
// the attributes are checked here.
constexpr DWORD kRefusedAttributes = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY |
                                     FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

// The block of a file smaller than the usual one: the file and room to see
// its end.
constexpr size_t kSmallestBlock = 64 * 1024;

// The text of the original, read at any offset: the bytes from `start` (past
// a byte order mark) to `end`; the error of a failed read is kept here.
struct FileSource {
  HANDLE file;
  RetryBudget* budget;
  DWORD error;
  uint64_t start;
  uint64_t end;
};

bool ReadFromFile(void* context, uint64_t offset, char* bytes, size_t count, size_t* got) {
  FileSource* source = static_cast<FileSource*>(context);
  const uint64_t length = source->end - source->start;
  *got = 0;
  if (offset >= length) return true;
  if (count > length - offset) count = static_cast<size_t>(length - offset);
  DWORD read = 0;
  source->error =
      ReadAt(source->file, source->start + offset, bytes,
             count > MAXDWORD ? MAXDWORD : static_cast<DWORD>(count), &read, *source->budget);
  *got = read;
  return source->error == ERROR_SUCCESS;
}

// How the original's text lies in it.
struct TextLayout {
  TextMark mark;
  char head[4] = {};     // the file's first bytes, the mark among them
  uint64_t size = 0;     // of the file
  bool oddByte = false;  // a UTF-16 file ends with a byte that makes no unit
};

// Reads the original's byte order mark. Returns ERROR_SUCCESS, a read's Win32
// code, or ERROR_NOT_SUPPORTED for an encoding the edit does not handle
// (UTF-16BE, UTF-32).
DWORD ReadLayout(HANDLE original, RetryBudget& budget, TextLayout* layout) {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(original, &size)) return GetLastError();
  layout->size = static_cast<uint64_t>(size.QuadPart);
  DWORD got = 0;
  const DWORD error = ReadAt(original, 0, layout->head, sizeof layout->head, &got, budget);
  if (error != ERROR_SUCCESS) return error;
  layout->mark = ReadTextMark(layout->head, got);
  if (layout->mark.encoding == TextEncoding::kUnsupported) return ERROR_NOT_SUPPORTED;
  layout->oddByte =
      layout->mark.encoding == TextEncoding::kUtf16Le && (layout->size - layout->mark.length) % 2;
  return ERROR_SUCCESS;
}

// text in UTF-16, converted from the code page of the ANSI file functions,
// in *units; null stays null.
DWORD ToUtf16(const char* text, UniqueHeap* units) {
  if (!text) return ERROR_SUCCESS;
  const UINT codePage = FileApiCodePage();
  const int length = MultiByteToWideChar(codePage, 0, text, -1, nullptr, 0);
  if (length == 0) return GetLastError();
  *units->put() = HeapAlloc(GetProcessHeap(), 0, static_cast<SIZE_T>(length) * sizeof(wchar_t));
  if (!*units) return ERROR_NOT_ENOUGH_MEMORY;
  if (!MultiByteToWideChar(codePage, 0, text, -1, static_cast<wchar_t*>(units->get()), length)) {
    return GetLastError();
  }
  return ERROR_SUCCESS;
}

// The edit of a UTF-16 file: its texts in units, then the rules on units.
StreamResult StreamUtf16(FileSource& source, const LineEditTexts& texts, ByteSink sink,
                         void* sinkContext, LineEditOutcome* outcome, const StreamOptions& options,
                         DWORD* error) {
  UniqueHeap lineKey, lineCondition, fileCondition, newLine;
  if ((*error = ToUtf16(texts.lineKey, &lineKey)) != ERROR_SUCCESS ||
      (*error = ToUtf16(texts.lineCondition, &lineCondition)) != ERROR_SUCCESS ||
      (*error = ToUtf16(texts.fileCondition, &fileCondition)) != ERROR_SUCCESS ||
      (*error = ToUtf16(texts.newLine, &newLine)) != ERROR_SUCCESS) {
    return StreamResult::kOutOfMemory;
  }
  // wchar_t holds UTF-16 code units here.
  const auto units = [](const UniqueHeap& text) {
    return static_cast<const char16_t*>(text.get());
  };
  const LineEditTexts16 texts16{units(lineKey),          units(lineCondition),
                                texts.lineConditionMode, units(fileCondition),
                                texts.fileConditionMode, units(newLine)};
  return StreamLineEdit16(ReadFromFile, &source, texts16, sink, sinkContext, outcome, options);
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

// Streams the edit of the open original into the replacement: its byte order
// mark, the edited text, and a UTF-16 file's last odd byte, which stays last
// unless a Ctrl-Z ended the text before it. Then gives it the original's
// creation time and flushes it, unless the edit changed nothing (*unchanged):
// then the replacement only waits to be removed. Returns ERROR_SUCCESS or a
// Win32 code.
DWORD WriteReplacement(HANDLE original, const FILETIME& creationTime, const TextLayout& layout,
                       const LineEditTexts& texts, RetryBudget& budget, Replacement& replacement,
                       bool* unchanged) {
  const HANDLE file = replacement.file.get();
  const uint64_t textEnd = layout.size - (layout.oddByte ? 1 : 0);
  FileSource source{original, &budget, ERROR_SUCCESS, layout.mark.length, textEnd};
  BackgroundFlush flush;
  flush.file = file;
  FileSink sink{file, &budget, ERROR_SUCCESS, &flush, 0};
  // Wine touches the whole buffer given to ReadFile, so a small file gets a
  // block no larger than it needs.
  StreamOptions options;
  if (layout.size < kStreamBlockBytes) {
    options.blockBytes = static_cast<size_t>(layout.size) + kSmallestBlock;
  }
  // The mark, as it stands in the original.
  if (!WriteToFile(&sink, layout.head, layout.mark.length)) return sink.error;
  LineEditOutcome outcome;
  DWORD textError = ERROR_SUCCESS;
  const StreamResult result =
      layout.mark.encoding == TextEncoding::kUtf16Le
          ? StreamUtf16(source, texts, WriteToFile, &sink, &outcome, options, &textError)
          : StreamLineEdit(ReadFromFile, &source, texts, WriteToFile, &sink, &outcome, options);
  switch (result) {
    case StreamResult::kDone:
      break;
    case StreamResult::kReadError:
      // A read that succeeded but came back short of what was read before.
      return source.error != ERROR_SUCCESS ? source.error : ERROR_READ_FAULT;
    case StreamResult::kWriteError:
      return sink.error;
    case StreamResult::kOutOfMemory:
      return textError != ERROR_SUCCESS ? textError : ERROR_NOT_ENOUGH_MEMORY;
  }
  if (layout.oddByte && !outcome.ctrlZ) {
    char tail[1];
    DWORD got = 0;
    const DWORD error = ReadAt(original, textEnd, tail, 1, &got, budget);
    if (error != ERROR_SUCCESS) return error;
    if (got != 1) return ERROR_READ_FAULT;
    if (!WriteToFile(&sink, tail, 1)) return sink.error;
  }
  flush.Stop();
  *unchanged = outcome.unchanged;
  if (*unchanged) return ERROR_SUCCESS;
  if (!SetFileTime(file, &creationTime, nullptr, nullptr)) return GetLastError();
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
  BY_HANDLE_FILE_INFORMATION looked{};
  error = ReadInformation(path.get(), &looked, budget);
  if (error != ERROR_SUCCESS) return error;
  if (looked.dwFileAttributes & kRefusedAttributes) return ERROR_ACCESS_DENIED;
  UniqueOwnedMutex lock;
  UniqueFile original;
  BY_HANDLE_FILE_INFORMATION info{};
  error = OpenForEdit(path.get(), looked, budget, &lock, &original, &info);
  if (error != ERROR_SUCCESS) return error;
  // An encoding the edit does not handle is refused before anything is made.
  TextLayout layout;
  error = ReadLayout(original.get(), budget, &layout);
  if (error != ERROR_SUCCESS) return error;
  Replacement replacement;
  error = CreateReplacement(path.get(), budget, &replacement);
  bool unchanged = false;
  if (error == ERROR_SUCCESS) {
    error = WriteReplacement(original.get(), info.ftCreationTime, layout, texts, budget,
                             replacement, &unchanged);
  }
  // A file still open cannot be replaced.
  original.reset();
  // An edit that gives the file's own bytes leaves the file alone: no
  // rename, the same times; the replacement goes as it leaves scope.
  if (error == ERROR_SUCCESS && !unchanged) {
    error = PutReplacementInPlace(replacement, path.get(), info.dwFileAttributes, budget);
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
