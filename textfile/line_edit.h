// Conditional line replacement over the bytes of a text file: reading in text
// mode, the rules that drop lines and append one, writing in text mode. No
// Windows header; the file handling lives in search_replace_file_line.cpp.
#ifndef SETUPAID_LINE_EDIT_H
#define SETUPAID_LINE_EDIT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "buffers/byte_buffer.h"

namespace setupaid {

// The six texts of one edit as the caller passed them. A null pointer reads as
// the empty string; a null or empty newLine appends nothing.
struct LineEditTexts {
  const char* lineKey = nullptr;
  const char* lineCondition = nullptr;
  const char* lineConditionMode = nullptr;
  const char* fileCondition = nullptr;
  const char* fileConditionMode = nullptr;
  const char* newLine = nullptr;
};

// The same for a file of UTF-16 code units: the texts that are matched or
// written in units, zero-terminated; the mode words as passed.
struct LineEditTexts16 {
  const char16_t* lineKey = nullptr;
  const char16_t* lineCondition = nullptr;
  const char* lineConditionMode = nullptr;
  const char16_t* fileCondition = nullptr;
  const char* fileConditionMode = nullptr;
  const char16_t* newLine = nullptr;
};

// Maps A to Z to a to z in place and leaves every other byte or unit; null is
// ignored.
void LowerAscii(char* text);
void LowerAscii(char16_t* text);

// Receives the output bytes in order; returns false when they cannot be kept.
using ByteSink = bool (*)(void* context, const char* bytes, size_t count);

// Reads up to count bytes of the file from offset on into bytes. Returns false
// on a read error; otherwise *got is the number read, 0 only past the end.
using ByteSource = bool (*)(void* context, uint64_t offset, char* bytes, size_t count, size_t* got);

enum class StreamResult { kDone, kReadError, kWriteError, kOutOfMemory };

// The rule an edit took: the plain mode, or a line or file condition with
// its mode word.
enum class LineEditMode {
  kPlain,
  kLineExist,
  kLineNotExist,
  kLineOther,
  kFileExist,
  kFileNotExist,
  kFileOther
};

// What an edit did, for a caller that would leave an unchanged file alone,
// and for the trace.
struct LineEditOutcome {
  bool dropped = false;    // some line was dropped
  bool appended = false;   // newLine was written
  bool unchanged = false;  // neither, and every byte kept as it was: the output is the file
  bool ctrlZ = false;      // the text ended at a Ctrl-Z before the end of the file
  LineEditMode mode = LineEditMode::kPlain;
  // A line-condition mode: a key line carried lineCondition; a file-condition
  // mode: the file mentions fileCondition.
  bool conditionFound = false;
  // Lines as text mode reads them, each up to its LF: the lines written from
  // the file (a last one without an LF too), and the lines left out.
  uint64_t keptLines = 0;
  uint64_t droppedLines = 0;
  uint64_t lfEnds = 0;    // of the lines kept and dropped: a bare LF
  uint64_t crLfEnds = 0;  // and CR LF
};

// The working memory of a streamed edit: the file is read a block of this
// size at a time.
constexpr size_t kStreamBlockBytes = 4 << 20;

struct StreamOptions {
  size_t blockBytes = kStreamBlockBytes;
  bool vectorScan = true;  // false keeps to the portable scan, also where SSE2 is there
};

// The edit of the file that source reads, written to sink in text mode. The
// file is read once, and again where a decision comes only after the bytes it
// concerns: the file-condition modes first look for fileCondition, up to its
// first mention, and a kept line longer than the block is read again. Memory
// is about blockBytes and twice the texts' length, whatever the file. On a
// result other than kDone the output written so far is not the edit.
StreamResult StreamLineEdit(ByteSource source, void* sourceContext, const LineEditTexts& texts,
                            ByteSink sink, void* sinkContext, LineEditOutcome* outcome,
                            const StreamOptions& options = StreamOptions());

// The same edit on a file of UTF-16LE code units (source gives their bytes,
// sink takes them): every rule applies to units as it does to bytes, with
// the line ends, Ctrl-Z and the letters A to Z as units. A last byte that
// does not make a whole unit is not part of the text; the caller decides
// what becomes of it.
StreamResult StreamLineEdit16(ByteSource source, void* sourceContext, const LineEditTexts16& texts,
                              ByteSink sink, void* sinkContext, LineEditOutcome* outcome,
                              const StreamOptions& options = StreamOptions());

// The rules on a file held in memory (line_edit_memory.cpp, which the DLL
// does not link): the reference for the streamed edit.

// The bytes of a file up to its first Ctrl-Z, where text mode stops. Text
// mode's CR LF to LF is applied as lines are matched and written, and lines
// are found again when needed, so the store costs nothing per line.
struct LineList {
  ByteBuffer text;
  bool ended = false;        // a Ctrl-Z was read, or the end of the file; nothing more counts
  bool outOfMemory = false;  // bytes were lost for want of memory: the text is not the file's
};

// One line of a LineList: its bytes as in the file, line end included (LF,
// CR LF, or a CR that no LF follows; none for a last line without one).
struct LineNode {
  std::string_view text;
};

// Adds the next chunk of the file's bytes. Returns false once a Ctrl-Z has
// ended the text, or when no memory is left (outOfMemory is set then): the
// caller need not read further.
bool AppendFileBytes(LineList& list, const char* bytes, size_t count);

// Marks the end of the file: later chunks are not taken.
void EndFileBytes(LineList& list);

// The line that starts at *offset, advancing *offset past it. Returns false at
// the end of the text.
bool NextLine(const LineList& list, size_t* offset, LineNode* line);

// Writes the kept lines and the tail of the edit to sink, in text mode (LF
// becomes CR LF). Returns false as soon as sink does, when no memory is left,
// or at once for a list that ran out of memory.
bool WriteLineEdit(const LineList& list, const LineEditTexts& texts, ByteSink sink, void* context);

// The whole edit on a file's bytes in memory: what the rewritten file holds.
// May throw bad_alloc.
std::string EditFileBytes(std::string_view fileBytes, const LineEditTexts& texts);

}  // namespace setupaid

#endif  // SETUPAID_LINE_EDIT_H
