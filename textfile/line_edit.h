// Conditional line replacement over the bytes of a text file: reading in text
// mode, the rules that drop lines and append one, writing in text mode. No
// Windows header; the file handling lives in search_replace_file_line.cpp.
#ifndef SETUPAID_LINE_EDIT_H
#define SETUPAID_LINE_EDIT_H

#include <cstddef>
#include <string>
#include <string_view>

#include "textfile/byte_buffer.h"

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

// Maps A to Z to a to z in place and leaves every other byte; null is ignored.
void LowerAscii(char* text);

// Adds the next chunk of the file's bytes. Returns false once a Ctrl-Z has
// ended the text, or when no memory is left (outOfMemory is set then): the
// caller need not read further.
bool AppendFileBytes(LineList& list, const char* bytes, size_t count);

// Marks the end of the file: later chunks are not taken.
void EndFileBytes(LineList& list);

// The line that starts at *offset, advancing *offset past it. Returns false at
// the end of the text.
bool NextLine(const LineList& list, size_t* offset, LineNode* line);

// Receives the output bytes in order; returns false when they cannot be kept.
using ByteSink = bool (*)(void* context, const char* bytes, size_t count);

// Writes the kept lines and the tail of the edit to sink, in text mode (LF
// becomes CR LF). Returns false as soon as sink does, when no memory is left,
// or at once for a list that ran out of memory.
bool WriteLineEdit(const LineList& list, const LineEditTexts& texts, ByteSink sink, void* context);

// The whole edit on a file's bytes in memory: what the rewritten file holds.
// May throw bad_alloc. (In line_edit_memory.cpp, which the DLL does not link.)
std::string EditFileBytes(std::string_view fileBytes, const LineEditTexts& texts);

}  // namespace setupaid

#endif  // SETUPAID_LINE_EDIT_H
