// The line rules on a text held in memory: the plain reference that the
// streaming rewrite is checked against, and EditFileBytes for the tests. The
// DLL does not link this file.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "textfile/line_edit.h"
#include "textfile/line_units.h"

namespace setupaid {
namespace {

// Output is handed on in pieces of about this size; a longer run goes on
// directly instead of through the buffer.
constexpr size_t kOutputChunk = 64 * 1024;
// Lines are searched a block of about this size at a time.
constexpr size_t kSearchBlock = 256 * 1024;

enum class Mode { kPlain, kLineCondition, kFileCondition };
// How a walk over the lines ended.
enum class Walk { kCompleted, kStopped, kOutOfMemory };

// A lower-cased copy of text (null reads as empty) in copy. Returns false when
// no memory is left.
bool Lowered(const char* text, ByteBuffer& copy) {
  if (!text) text = "";
  if (!copy.assign(text, std::strlen(text))) return false;
  LowerBytes(copy.data(), copy.size(), copy.data());
  return true;
}

// The line as text mode reads it, lower-cased, in scratch: its CR LF end
// becomes LF. Returns false when no memory is left.
bool LowerLine(ByteBuffer& scratch, std::string_view line, std::string_view* lowered) {
  const bool crLf = line.size() >= 2 && line[line.size() - 2] == '\r' && line.back() == '\n';
  if (crLf) line.remove_suffix(2);
  if (!scratch.assign(line.data(), line.size()) || (crLf && !scratch.append("\n", 1))) {
    return false;
  }
  LowerBytes(scratch.data(), scratch.size(), scratch.data());
  *lowered = scratch.view();
  return true;
}

bool IsLineEnd(const char* at, const char* end) {
  return *at == '\n' || (*at == '\r' && (at + 1 == end || at[1] != '\n'));
}

// Calls visit(line, offset) for each line that carries the lower-cased text,
// in file order, until visit returns false (kStopped then).
template <typename Visit>
Walk ForEachCarrier(const LineList& list, std::string_view text, Visit&& visit) {
  const char* const begin = list.text.data();
  const char* const end = begin + list.text.size();
  ByteBuffer scratch;
  LineNode line;
  // A text with a line end in it must be matched against lines as text mode
  // reads them, one at a time.
  if (text.empty() || text.find_first_of("\r\n") != std::string_view::npos) {
    std::string_view lowered;
    for (size_t offset = 0, at = 0; NextLine(list, &offset, &line); at = offset) {
      if (!LowerLine(scratch, line.text, &lowered)) return Walk::kOutOfMemory;
      if (lowered.find(text) != std::string_view::npos && !visit(line.text, at)) {
        return Walk::kStopped;
      }
    }
    return Walk::kCompleted;
  }
  // Otherwise a match lies inside one line, where the file's bytes and text
  // mode's agree, so whole blocks of lines are searched at once.
  for (const char* block = begin; block < end;) {
    const char* blockEnd = block + std::min<size_t>(kSearchBlock, end - block);
    while (blockEnd < end && !IsLineEnd(blockEnd - 1, end)) ++blockEnd;
    if (!scratch.resize(blockEnd - block)) return Walk::kOutOfMemory;
    LowerBytes(block, blockEnd - block, scratch.data());
    // Candidates end in the text's last byte.
    const char* const lowered = scratch.data();
    const size_t size = scratch.size();
    const size_t length = text.size();
    const char* floor = block;
    for (size_t p = length - 1; p < size;) {
      const char* last = FindByte(lowered + p, lowered + size, text.back());
      if (!last) break;
      p = last - lowered + 1;
      const size_t hit = p - length;
      if (std::memcmp(lowered + hit, text.data(), length - 1) != 0) continue;
      const char* lineStart = block + hit;
      while (lineStart > floor && !IsLineEnd(lineStart - 1, end)) --lineStart;
      size_t offset = lineStart - begin;
      NextLine(list, &offset, &line);
      if (!visit(line.text, lineStart - begin)) return Walk::kStopped;
      floor = begin + offset;
      p = (floor - block) + length - 1;
    }
    block = blockEnd;
  }
  return Walk::kCompleted;
}

}  // namespace

bool AppendFileBytes(LineList& list, const char* bytes, size_t count) {
  if (list.ended) return false;
  if (count == 0) return true;
  const char* const ctrlZ = FindByte(bytes, bytes + count, kCtrlZ<char>);
  if (!list.text.append(bytes, ctrlZ ? ctrlZ - bytes : count)) {
    list.outOfMemory = true;
    list.ended = true;
    return false;
  }
  if (ctrlZ) list.ended = true;
  return !ctrlZ;
}

void EndFileBytes(LineList& list) { list.ended = true; }

bool NextLine(const LineList& list, size_t* offset, LineNode* line) {
  const ByteBuffer& text = list.text;
  if (*offset >= text.size()) return false;
  const char* const start = text.data() + *offset;
  const char* const end = text.data() + text.size();
  const char* stop = start;
  // Text mode reads CR LF as LF; an LF ends a line, and so does a CR that no
  // LF follows.
  while (stop < end) {
    const char c = *stop++;
    if (c == '\n') break;
    if (c == '\r') {
      if (stop < end && *stop == '\n') ++stop;
      break;
    }
  }
  line->text = std::string_view(start, stop - start);
  *offset += line->text.size();
  return true;
}

bool WriteLineEdit(const LineList& list, const LineEditTexts& texts, ByteSink sink, void* context) {
  if (list.outOfMemory) return false;
  ByteBuffer lineKeyCopy, lineConditionCopy, fileConditionCopy;
  if (!Lowered(texts.lineKey, lineKeyCopy) || !Lowered(texts.lineCondition, lineConditionCopy) ||
      !Lowered(texts.fileCondition, fileConditionCopy)) {
    return false;
  }
  const std::string_view lineKey = lineKeyCopy.view();
  const std::string_view lineCondition = lineConditionCopy.view();
  const std::string_view fileCondition = fileConditionCopy.view();
  const Mode mode = !lineCondition.empty()   ? Mode::kLineCondition
                    : !fileCondition.empty() ? Mode::kFileCondition
                                             : Mode::kPlain;
  const Word word = mode == Mode::kLineCondition   ? ReadWord(texts.lineConditionMode)
                    : mode == Mode::kFileCondition ? ReadWord(texts.fileConditionMode)
                                                   : Word::kOther;

  bool fileHasCondition = false;
  if (mode == Mode::kFileCondition) {
    const Walk walk =
        ForEachCarrier(list, fileCondition, [](std::string_view, size_t) { return false; });
    if (walk == Walk::kOutOfMemory) return false;
    fileHasCondition = walk == Walk::kStopped;
  }

  // Only lines that carry the mode's text can be dropped: lineKey, or
  // fileCondition in the file-condition mode. The lines between them go out
  // in runs.
  Output<char> out;
  if (!out.Start(sink, context, kOutputChunk, kOutputChunk)) return false;
  const auto findLf = [](const char* from, const char* end) { return FindByte(from, end, '\n'); };
  bool bareLf = false;
  const char* const begin = list.text.data();
  const char* kept = begin;
  bool anyLineMatched = false;
  bool written = true;
  ByteBuffer scratch;
  if (mode != Mode::kFileCondition || word != Word::kNotExist) {
    const std::string_view carried = mode == Mode::kFileCondition ? fileCondition : lineKey;
    const Walk walk = ForEachCarrier(list, carried, [&](std::string_view line, size_t offset) {
      bool drop = true;
      if (mode == Mode::kLineCondition) {
        std::string_view lowered;
        written = LowerLine(scratch, line, &lowered);
        if (!written) return false;
        const bool lineMatched = lowered.find(lineCondition) != std::string_view::npos;
        anyLineMatched = anyLineMatched || lineMatched;
        if (word == Word::kExist) drop = lineMatched;
        if (word == Word::kNotExist) drop = !lineMatched;
      }
      if (!drop) return true;
      written = EmitLines(out, kept, begin + offset, findLf, &bareLf);
      kept = begin + offset + line.size();
      return written;
    });
    if (walk == Walk::kOutOfMemory) return false;
  }
  if (!written || !EmitLines(out, kept, begin + list.text.size(), findLf, &bareLf)) return false;

  const std::string_view newLine = texts.newLine ? texts.newLine : "";
  bool append = false;
  if (mode == Mode::kPlain) {
    append = true;
  } else {
    const bool holds = mode == Mode::kLineCondition ? anyLineMatched : fileHasCondition;
    append = word == Word::kExist ? holds : word == Word::kNotExist && !holds;
  }
  if (append && !newLine.empty() && !EmitText(out, newLine.data(), newLine.size())) return false;
  return out.Flush();
}

std::string EditFileBytes(std::string_view fileBytes, const LineEditTexts& texts) {
  LineList list;
  if (!list.text.reserve(fileBytes.size())) throw std::bad_alloc();
  AppendFileBytes(list, fileBytes.data(), fileBytes.size());
  EndFileBytes(list);
  std::string output;
  const bool written = WriteLineEdit(
      list, texts,
      [](void* context, const char* bytes, size_t count) {
        static_cast<std::string*>(context)->append(bytes, count);
        return true;
      },
      &output);
  if (!written) throw std::bad_alloc();
  return output;
}

}  // namespace setupaid
