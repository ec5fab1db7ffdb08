// SearchReplaceFileLine: streams the edit of the file into a temporary file
// beside it, and puts that in its place.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "exports/owners.h"
#include "exports/setupaid.h"
#include "fileio/edit_lock.h"
#include "fileio/file_access.h"
#include "fileio/folder.h"
#include "rollback/edit_journal.h"
#include "textfile/line_edit.h"
#include "textfile/search_replace_file_line.h"
#include "textfile/text_encoding.h"
#include "trace/trace.h"
#include "uithread/serving_wait.h"

namespace setupaid {
namespace {

// The platform refuses to rewrite these; Wine running as root does not, so
// the attributes are checked here.
constexpr DWORD kRefusedAttributes = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY |
                                     FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

// The refusal by those attributes, traced with the ones the file has: access
// denied alone would read like a DACL or another program's hold.
DWORD RefusedByAttributes(DWORD attributes) {
  TraceEvent event("refused by its attributes:");
  if (event) {
    static const struct {
      DWORD bit;
      const char* name;
    } kNames[] = {{FILE_ATTRIBUTE_READONLY, "read-only"},
                  {FILE_ATTRIBUTE_HIDDEN, "hidden"},
                  {FILE_ATTRIBUTE_SYSTEM, "system"},
                  {FILE_ATTRIBUTE_DIRECTORY, "directory"}};
    for (const auto& name : kNames) {
      if (attributes & name.bit) event.Word(name.name);
    }
    event.Error(ERROR_ACCESS_DENIED);
  }
  return ERROR_ACCESS_DENIED;
}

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

// Reads the original's byte order mark; size is the file's. Returns
// ERROR_SUCCESS, a read's Win32 code, or ERROR_NOT_SUPPORTED for an encoding
// the edit does not handle (UTF-16BE, UTF-32).
DWORD ReadLayout(HANDLE original, uint64_t size, RetryBudget& budget, TextLayout* layout) {
  layout->size = size;
  DWORD got = 0;
  const DWORD error = ReadAt(original, 0, layout->head, sizeof layout->head, &got, budget);
  if (error != ERROR_SUCCESS) return error;
  layout->mark = ReadTextMark(layout->head, got);
  if (layout->mark.encoding == TextEncoding::kUnsupported) return ERROR_NOT_SUPPORTED;
  layout->oddByte =
      layout->mark.encoding == TextEncoding::kUtf16Le && (layout->size - layout->mark.length) % 2;
  return ERROR_SUCCESS;
}

// The texts of one edit as its caller gave them: an ANSI caller's bytes, or a
// Unicode caller's units with the mode words in UTF-8. One of the two is set.
struct CallerTexts {
  const LineEditTexts* ansi = nullptr;
  const LineEditTexts16* wide = nullptr;
};

// wchar_t holds UTF-16 code units here.
const char16_t* Units(const wchar_t* text) { return reinterpret_cast<const char16_t*>(text); }
char16_t* Units(wchar_t* text) { return reinterpret_cast<char16_t*>(text); }
const char16_t* Units(const UniqueHeap& text) { return static_cast<const char16_t*>(text.get()); }
const wchar_t* Wide(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }
const char* Bytes(const UniqueHeap& text) { return static_cast<const char*>(text.get()); }

// The edit of a UTF-16 file: the texts in units, an ANSI caller's converted
// from the code page of the ANSI file functions; then the rules on units.
StreamResult StreamUtf16(FileSource& source, const CallerTexts& texts, ByteSink sink,
                         void* sinkContext, LineEditOutcome* outcome, const StreamOptions& options,
                         DWORD* error) {
  if (texts.wide) {
    return StreamLineEdit16(ReadFromFile, &source, *texts.wide, sink, sinkContext, outcome,
                            options);
  }
  const LineEditTexts& ansi = *texts.ansi;
  UniqueHeap lineKey, lineCondition, fileCondition, newLine;
  if ((*error = AnsiToUtf16(ansi.lineKey, &lineKey)) != ERROR_SUCCESS ||
      (*error = AnsiToUtf16(ansi.lineCondition, &lineCondition)) != ERROR_SUCCESS ||
      (*error = AnsiToUtf16(ansi.fileCondition, &fileCondition)) != ERROR_SUCCESS ||
      (*error = AnsiToUtf16(ansi.newLine, &newLine)) != ERROR_SUCCESS) {
    return StreamResult::kOutOfMemory;
  }
  const LineEditTexts16 units{Units(lineKey),       Units(lineCondition),   ansi.lineConditionMode,
                              Units(fileCondition), ansi.fileConditionMode, Units(newLine)};
  return StreamLineEdit16(ReadFromFile, &source, units, sink, sinkContext, outcome, options);
}

// The edit of a file of bytes, with the UTF-8 mark or none: an ANSI caller's
// texts as they are, so that they match the file's bytes in the ANSI code
// page as they always did; a Unicode caller's in UTF-8.
StreamResult StreamBytes(FileSource& source, const CallerTexts& texts, ByteSink sink,
                         void* sinkContext, LineEditOutcome* outcome, const StreamOptions& options,
                         DWORD* error) {
  if (texts.ansi) {
    return StreamLineEdit(ReadFromFile, &source, *texts.ansi, sink, sinkContext, outcome, options);
  }
  const LineEditTexts16& wide = *texts.wide;
  UniqueHeap lineKey, lineCondition, fileCondition, newLine;
  if ((*error = Utf16ToUtf8(Wide(wide.lineKey), &lineKey)) != ERROR_SUCCESS ||
      (*error = Utf16ToUtf8(Wide(wide.lineCondition), &lineCondition)) != ERROR_SUCCESS ||
      (*error = Utf16ToUtf8(Wide(wide.fileCondition), &fileCondition)) != ERROR_SUCCESS ||
      (*error = Utf16ToUtf8(Wide(wide.newLine), &newLine)) != ERROR_SUCCESS) {
    return StreamResult::kOutOfMemory;
  }
  const LineEditTexts bytes{Bytes(lineKey),       Bytes(lineCondition),   wide.lineConditionMode,
                            Bytes(fileCondition), wide.fileConditionMode, Bytes(newLine)};
  return StreamLineEdit(ReadFromFile, &source, bytes, sink, sinkContext, outcome, options);
}

// The edit's decision, for the trace: the rule, the file's encoding and line
// ends, the lines kept and dropped, and whether newLine went in.
void TraceEdit(TextEncoding encoding, const LineEditOutcome& o) {
  TraceEvent event("edit");
  if (!event) return;
  static const char* const kModes[] = {
      "mode=plain",          "mode=line-condition-exist", "mode=line-condition-notexist",
      "mode=line-condition", "mode=file-condition-exist", "mode=file-condition-notexist",
      "mode=file-condition"};
  event.Word(kModes[static_cast<int>(o.mode)]);
  if (o.mode != LineEditMode::kPlain) {
    event.Word(o.conditionFound ? "conditionFound=yes" : "conditionFound=no");
  }
  event.Word(encoding == TextEncoding::kUtf16Le ? "encoding=utf-16le"
             : encoding == TextEncoding::kUtf8  ? "encoding=utf-8"
                                                : "encoding=ansi-or-utf-8-unmarked");
  event.Word(o.lfEnds && o.crLfEnds ? "lineEnds=mixed"
             : o.lfEnds             ? "lineEnds=lf"
             : o.crLfEnds           ? "lineEnds=crlf"
                                    : "lineEnds=none");
  event.Number("kept", static_cast<long long>(o.keptLines))
      .Number("dropped", static_cast<long long>(o.droppedLines))
      .Word(o.appended ? "newLine=appended" : "newLine=not-appended");
  if (o.ctrlZ) event.Word("ctrlZ=yes");
  if (o.unchanged) event.Word("unchanged: nothing written");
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
// creation time and kept attributes and flushes it, unless the edit changed
// nothing (*unchanged): then the replacement only waits to be removed.
// Returns ERROR_SUCCESS or a Win32 code.
DWORD WriteReplacement(const HeldFile& original, const TextLayout& layout, const CallerTexts& texts,
                       RetryBudget& budget, Replacement& replacement, bool* unchanged) {
  const HANDLE file = replacement.file.get();
  const uint64_t textEnd = layout.size - (layout.oddByte ? 1 : 0);
  FileSource source{original.handle.get(), &budget, ERROR_SUCCESS, layout.mark.length, textEnd};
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
          : StreamBytes(source, texts, WriteToFile, &sink, &outcome, options, &textError);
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
    const DWORD error = ReadAt(original.handle.get(), textEnd, tail, 1, &got, budget);
    if (error != ERROR_SUCCESS) return error;
    if (got != 1) return ERROR_READ_FAULT;
    if (!WriteToFile(&sink, tail, 1)) return sink.error;
  }
  flush.Stop();
  TraceEdit(layout.mark.encoding, outcome);
  *unchanged = outcome.unchanged;
  if (*unchanged) return ERROR_SUCCESS;
  return FinishReplacement(replacement, original.creationTime, original.attributes);
}

// The whole rewrite of the file at path (as ToWidePath gives it). Returns
// ERROR_SUCCESS, or the Win32 code that stopped it with the file left as it
// was and no temporary file beside it.
DWORD SearchReplaceFile(const wchar_t* path, const CallerTexts& texts, bool* unchanged,
                        const HeldFileHook* hook) noexcept {
  RetryBudget budget;
  // Refused at once by the attributes the path gives, before any open; the
  // open file's own are checked again once it is held.
  const DWORD looked = GetFileAttributesW(path);
  if (looked != INVALID_FILE_ATTRIBUTES && (looked & kRefusedAttributes)) {
    return RefusedByAttributes(looked);
  }
  // The folder is opened once; everything after goes by its handle, so a
  // swap of the folder for a link after this changes nothing that the edit
  // touches.
  Folder folder;
  const wchar_t* name = nullptr;
  DWORD error = OpenFolderOf(path, &folder, &name);
  if (error != ERROR_SUCCESS) return error;
  UniqueOwnedMutex lock;
  HeldFile original;
  error = OpenForEdit(folder, name, budget, &lock, &original);
  if (error != ERROR_SUCCESS) return error;
  if (original.attributes & kRefusedAttributes) return RefusedByAttributes(original.attributes);
  if (hook) {
    const DWORD waitedMs =
        budget.retries ? static_cast<DWORD>(GetTickCount64() - budget.start) + 1 : 0;
    error = hook->held(hook->context, folder, name, original.handle.get(), waitedMs);
    if (error != ERROR_SUCCESS) return error;
  }
  // An encoding the edit does not handle is refused before anything is made.
  TextLayout layout;
  error = ReadLayout(original.handle.get(), original.size, budget, &layout);
  if (error != ERROR_SUCCESS) return error;
  Replacement replacement;
  error = CreateReplacement(original.handle.get(), folder, name, budget, &replacement);
  if (error == ERROR_SUCCESS) {
    error = WriteReplacement(original, layout, texts, budget, replacement, unchanged);
  }
  // A file still open cannot be replaced.
  original.handle.reset();
  // An edit that gives the file's own bytes leaves the file alone: no
  // rename, the same times; the replacement goes as it leaves scope.
  if (error == ERROR_SUCCESS && !*unchanged) {
    error = PutReplacementInPlace(replacement, folder, name, budget);
  }
  return error;
}

// The caller's text as the folding takes it: bytes, or UTF-16 units.
char* Foldable(char* text) { return text; }
char16_t* Foldable(wchar_t* text) { return Units(text); }

template <typename Unit>
void LowerConditions(const EditArgumentsOf<Unit>& a) {
  LowerAscii(Foldable(a.lineCondition));
  LowerAscii(Foldable(a.lineConditionMode));
  LowerAscii(Foldable(a.fileCondition));
  LowerAscii(Foldable(a.fileConditionMode));
}

DWORD Rewrite(const wchar_t* path, const EditArguments& a, bool* unchanged,
              const HeldFileHook* hook) {
  const LineEditTexts texts{a.lineKey,       a.lineCondition,     a.lineConditionMode,
                            a.fileCondition, a.fileConditionMode, a.newLine};
  return SearchReplaceFile(path, CallerTexts{&texts, nullptr}, unchanged, hook);
}

// The mode words are read as bytes; UTF-8 keeps every character apart, so
// only "exist" and "notexist" themselves act as those words.
DWORD Rewrite(const wchar_t* path, const EditArgumentsW& a, bool* unchanged,
              const HeldFileHook* hook) {
  UniqueHeap lineMode, fileMode;
  DWORD error = Utf16ToUtf8(a.lineConditionMode, &lineMode);
  if (error == ERROR_SUCCESS) error = Utf16ToUtf8(a.fileConditionMode, &fileMode);
  if (error != ERROR_SUCCESS) return error;
  const LineEditTexts16 texts{Units(a.lineKey),       Units(a.lineCondition), Bytes(lineMode),
                              Units(a.fileCondition), Bytes(fileMode),        Units(a.newLine)};
  return SearchReplaceFile(path, CallerTexts{nullptr, &texts}, unchanged, hook);
}

// A lower-cased copy of text, in a block of the process heap; none for a
// null text, which stays null.
DWORD LoweredCopy(const wchar_t* text, UniqueHeap* copy) {
  if (!text) return ERROR_SUCCESS;
  const size_t bytes = (std::wcslen(text) + 1) * sizeof(wchar_t);
  *copy->put() = HeapAlloc(GetProcessHeap(), 0, bytes);
  if (!*copy) return ERROR_NOT_ENOUGH_MEMORY;
  std::memcpy(copy->get(), text, bytes);
  LowerAscii(Foldable(static_cast<wchar_t*>(copy->get())));
  return ERROR_SUCCESS;
}

template <typename PathUnit>
DWORD Edit(const PathUnit* filePath, const EditArguments& arguments, bool* unchanged,
           const HeldFileHook* hook) noexcept {
  bool ownUnchanged = false;
  if (!unchanged) unchanged = &ownUnchanged;
  *unchanged = false;
  LowerConditions(arguments);
  WidePath path;
  const DWORD error = ToWidePath(filePath, &path);
  if (error != ERROR_SUCCESS) return error;
  return Rewrite(path.get(), arguments, unchanged, hook);
}

// A Unicode host's strings may share their storage with variables it never
// passed (Pascal strings are copied on write), so the W forms lower copies
// and leave the caller's strings as they came.
template <typename PathUnit>
DWORD Edit(const PathUnit* filePath, const EditArgumentsW& arguments, bool* unchanged,
           const HeldFileHook* hook) noexcept {
  bool ownUnchanged = false;
  if (!unchanged) unchanged = &ownUnchanged;
  *unchanged = false;
  UniqueHeap lineCondition, lineMode, fileCondition, fileMode;
  DWORD error = LoweredCopy(arguments.lineCondition, &lineCondition);
  if (error == ERROR_SUCCESS) error = LoweredCopy(arguments.lineConditionMode, &lineMode);
  if (error == ERROR_SUCCESS) error = LoweredCopy(arguments.fileCondition, &fileCondition);
  if (error == ERROR_SUCCESS) error = LoweredCopy(arguments.fileConditionMode, &fileMode);
  if (error != ERROR_SUCCESS) return error;
  WidePath path;
  error = ToWidePath(filePath, &path);
  if (error != ERROR_SUCCESS) return error;
  const EditArgumentsW lowered{arguments.lineKey,
                               static_cast<wchar_t*>(lineCondition.get()),
                               static_cast<wchar_t*>(lineMode.get()),
                               static_cast<wchar_t*>(fileCondition.get()),
                               static_cast<wchar_t*>(fileMode.get()),
                               arguments.newLine};
  return Rewrite(path.get(), lowered, unchanged, hook);
}

}  // namespace

DWORD EditTextFile(const char* filePath, const EditArguments& arguments, bool* unchanged) noexcept {
  return EditTextFile(filePath, arguments, unchanged, nullptr);
}

DWORD EditTextFile(const char* filePath, const EditArgumentsW& arguments,
                   bool* unchanged) noexcept {
  return EditTextFile(filePath, arguments, unchanged, nullptr);
}

DWORD EditTextFile(const wchar_t* filePath, const EditArgumentsW& arguments,
                   bool* unchanged) noexcept {
  return EditTextFile(filePath, arguments, unchanged, nullptr);
}

DWORD EditTextFile(const char* filePath, const EditArguments& arguments, bool* unchanged,
                   const HeldFileHook* hook) noexcept {
  return RunServingWindows<char>([&] { return Edit(filePath, arguments, unchanged, hook); });
}

DWORD EditTextFile(const char* filePath, const EditArgumentsW& arguments, bool* unchanged,
                   const HeldFileHook* hook) noexcept {
  return RunServingWindows<wchar_t>([&] { return Edit(filePath, arguments, unchanged, hook); });
}

DWORD EditTextFile(const wchar_t* filePath, const EditArgumentsW& arguments, bool* unchanged,
                   const HeldFileHook* hook) noexcept {
  return RunServingWindows<wchar_t>([&] { return Edit(filePath, arguments, unchanged, hook); });
}

namespace {

// The exports' edit: while SETUPAID_JOURNAL names a journal, the original is
// kept there, through the handle the edit holds, before it is replaced.
template <typename Unit, typename Arguments>
DWORD EditKeptOf(const Unit* filePath, const Arguments& arguments) noexcept {
  EditJournal journal;
  BeginEditJournal(&journal);
  if (!journal.on) return EditTextFile(filePath, arguments);
  DWORD error = BeginKeptEdit(journal, filePath);
  if (error != ERROR_SUCCESS) return error;
  const HeldFileHook hook{KeepHeldFile, &journal};
  bool unchanged = false;
  error = EditTextFile(filePath, arguments, &unchanged, &hook);
  AfterKeptEdit(journal, error, unchanged);
  return error;
}

DWORD EditKept(const char* filePath, const EditArguments& arguments) noexcept {
  return EditKeptOf(filePath, arguments);
}

DWORD EditKept(const wchar_t* filePath, const EditArgumentsW& arguments) noexcept {
  return EditKeptOf(filePath, arguments);
}

}  // namespace

void EndHostProcess(DWORD error) noexcept {
  TraceEvent("ends the host process with exit status 1").Error(error);
  std::fflush(nullptr);
  ExitProcess(1);
}

int ReportedResult(DWORD error) noexcept { return HRESULT_FROM_WIN32(error); }

}  // namespace setupaid

extern "C" void __stdcall SearchReplaceFileLine(const char* filePath, const char* lineKey,
                                                char* lineCondition, char* lineConditionMode,
                                                char* fileCondition, char* fileConditionMode,
                                                const char* newLine) noexcept {
  setupaid::TraceCall trace("SearchReplaceFileLine", setupaid::kEditTraceArguments, filePath,
                            lineKey, lineCondition, lineConditionMode, fileCondition,
                            fileConditionMode, newLine);
  const DWORD error = setupaid::EditKept(filePath, {lineKey, lineCondition, lineConditionMode,
                                                    fileCondition, fileConditionMode, newLine});
  if (error != ERROR_SUCCESS) setupaid::EndHostProcess(error);
  trace.Done();
}

extern "C" void __stdcall SearchReplaceFileLineW(const wchar_t* filePath, const wchar_t* lineKey,
                                                 wchar_t* lineCondition, wchar_t* lineConditionMode,
                                                 wchar_t* fileCondition, wchar_t* fileConditionMode,
                                                 const wchar_t* newLine) noexcept {
  setupaid::TraceCall trace("SearchReplaceFileLineW", setupaid::kEditTraceArgumentsW, filePath,
                            lineKey, lineCondition, lineConditionMode, fileCondition,
                            fileConditionMode, newLine);
  const DWORD error = setupaid::EditKept(filePath, {lineKey, lineCondition, lineConditionMode,
                                                    fileCondition, fileConditionMode, newLine});
  if (error != ERROR_SUCCESS) setupaid::EndHostProcess(error);
  trace.Done();
}

extern "C" int __stdcall SearchReplaceFileLineResult(const char* filePath, const char* lineKey,
                                                     char* lineCondition, char* lineConditionMode,
                                                     char* fileCondition, char* fileConditionMode,
                                                     const char* newLine) noexcept {
  setupaid::TraceCall trace("SearchReplaceFileLineResult", setupaid::kEditTraceArguments, filePath,
                            lineKey, lineCondition, lineConditionMode, fileCondition,
                            fileConditionMode, newLine);
  return trace.Result(setupaid::ReportedResult(setupaid::EditKept(
      filePath,
      {lineKey, lineCondition, lineConditionMode, fileCondition, fileConditionMode, newLine})));
}

extern "C" int __stdcall SearchReplaceFileLineResultW(
    const wchar_t* filePath, const wchar_t* lineKey, wchar_t* lineCondition,
    wchar_t* lineConditionMode, wchar_t* fileCondition, wchar_t* fileConditionMode,
    const wchar_t* newLine) noexcept {
  setupaid::TraceCall trace("SearchReplaceFileLineResultW", setupaid::kEditTraceArgumentsW,
                            filePath, lineKey, lineCondition, lineConditionMode, fileCondition,
                            fileConditionMode, newLine);
  return trace.Result(setupaid::ReportedResult(setupaid::EditKept(
      filePath,
      {lineKey, lineCondition, lineConditionMode, fileCondition, fileConditionMode, newLine})));
}
