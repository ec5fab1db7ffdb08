// Portable rules; no Windows header.
#include "textfile/line_edit.h"

#include <cstring>

namespace setupaid {
namespace {

constexpr char kCtrlZ = 26;
// Output is handed on in pieces of about this size; a longer line goes on
// directly instead of through the buffer, so no line is held twice.
constexpr size_t kOutputChunk = 64 * 1024;

enum class Mode { kPlain, kLineCondition, kFileCondition };
enum class Word { kExist, kNotExist, kOther };

char LowerByte(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

std::string Lowered(const char* text) {
  std::string copy = text ? text : "";
  for (char& c : copy) c = LowerByte(c);
  return copy;
}

Word ReadWord(const char* word) {
  const std::string lowered = Lowered(word);
  if (lowered == "exist") return Word::kExist;
  if (lowered == "notexist") return Word::kNotExist;
  return Word::kOther;
}

bool Carries(std::string_view loweredLine, const std::string& loweredText) {
  return loweredLine.find(loweredText) != std::string_view::npos;
}

// Lower-cases line into scratch, which keeps its capacity from line to line.
std::string_view LowerInto(std::string& scratch, std::string_view line) {
  scratch.assign(line.data(), line.size());
  for (char& c : scratch) c = LowerByte(c);
  return scratch;
}

struct Output {
  ByteSink sink;
  void* context;
  std::string buffer;
};

bool Flush(Output& out) {
  if (out.buffer.empty()) return true;
  const bool kept = out.sink(out.context, out.buffer.data(), out.buffer.size());
  out.buffer.clear();
  return kept;
}

bool Emit(Output& out, const char* bytes, size_t count) {
  if (out.buffer.size() + count > kOutputChunk && !Flush(out)) return false;
  if (count >= kOutputChunk) return out.sink(out.context, bytes, count);
  out.buffer.append(bytes, count);
  return true;
}

// Text-mode writing: each LF comes out as CR LF, every other byte as it is.
bool EmitText(Output& out, std::string_view text) {
  static const char kCrLf[] = "\r\n";
  while (!text.empty()) {
    const void* lf = std::memchr(text.data(), '\n', text.size());
    const size_t run = lf ? static_cast<const char*>(lf) - text.data() : text.size();
    if (run && !Emit(out, text.data(), run)) return false;
    if (!lf) break;
    if (!Emit(out, kCrLf, 2)) return false;
    text.remove_prefix(run + 1);
  }
  return true;
}

}  // namespace

void LowerAscii(char* text) {
  if (!text) return;
  for (; *text; ++text) *text = LowerByte(*text);
}

bool AppendFileBytes(LineList& list, const char* bytes, size_t count) {
  if (list.ended) return false;
  if (count == 0) return true;
  const char* p = bytes;
  const char* const end = bytes + count;
  const char* const ctrlZ = static_cast<const char*>(std::memchr(bytes, kCtrlZ, count));
  const char* const limit = ctrlZ ? ctrlZ : end;
  if (list.pendingCr && p < end) {
    list.pendingCr = false;
    if (p < limit && *p == '\n') {
      list.text += '\n';
      ++p;
    } else {
      list.text += '\r';
    }
  }
  while (p < limit) {
    const char* cr = static_cast<const char*>(std::memchr(p, '\r', limit - p));
    if (!cr) {
      list.text.append(p, limit - p);
      break;
    }
    list.text.append(p, cr - p);
    if (cr + 1 == limit) {
      // Before a Ctrl-Z the CR is known to be alone; at the chunk's end the
      // next chunk decides.
      if (ctrlZ) {
        list.text += '\r';
      } else {
        list.pendingCr = true;
      }
      break;
    }
    if (cr[1] == '\n') {
      list.text += '\n';
      p = cr + 2;
    } else {
      list.text += '\r';
      p = cr + 1;
    }
  }
  if (ctrlZ) list.ended = true;
  return !ctrlZ;
}

void EndFileBytes(LineList& list) {
  if (list.pendingCr) list.text += '\r';
  list.pendingCr = false;
}

bool NextLine(const LineList& list, size_t* offset, LineNode* line) {
  const std::string& text = list.text;
  if (*offset >= text.size()) return false;
  const char* const start = text.data() + *offset;
  const char* const end = text.data() + text.size();
  const char* stop = start;
  // A line ends after an LF, or after a CR: text mode has already turned
  // each CR LF of the file into LF, so a CR left here had no LF after it.
  while (stop < end) {
    const char c = *stop++;
    if (c == '\n' || c == '\r') break;
  }
  line->text = std::string_view(start, stop - start);
  *offset += line->text.size();
  return true;
}

bool WriteLineEdit(const LineList& list, const LineEditTexts& texts, ByteSink sink, void* context) {
  const std::string lineKey = Lowered(texts.lineKey);
  const std::string lineCondition = Lowered(texts.lineCondition);
  const std::string fileCondition = Lowered(texts.fileCondition);
  const Mode mode = !lineCondition.empty()   ? Mode::kLineCondition
                    : !fileCondition.empty() ? Mode::kFileCondition
                                             : Mode::kPlain;
  const Word word = mode == Mode::kLineCondition   ? ReadWord(texts.lineConditionMode)
                    : mode == Mode::kFileCondition ? ReadWord(texts.fileConditionMode)
                                                   : Word::kOther;
  std::string scratch;
  LineNode line;
  size_t offset = 0;

  bool fileHasCondition = false;
  if (mode == Mode::kFileCondition) {
    while (!fileHasCondition && NextLine(list, &offset, &line)) {
      fileHasCondition = Carries(LowerInto(scratch, line.text), fileCondition);
    }
    offset = 0;
  }

  Output out{sink, context, std::string()};
  out.buffer.reserve(kOutputChunk);
  bool anyLineMatched = false;
  while (NextLine(list, &offset, &line)) {
    const std::string_view lowered = LowerInto(scratch, line.text);
    bool drop = false;
    if (mode == Mode::kFileCondition) {
      const bool carries = word != Word::kNotExist && Carries(lowered, fileCondition);
      drop = word == Word::kExist ? fileHasCondition && carries : carries;
    } else {
      const bool carriesKey = Carries(lowered, lineKey);
      const bool lineMatched =
          carriesKey && (mode == Mode::kPlain || Carries(lowered, lineCondition));
      anyLineMatched = anyLineMatched || lineMatched;
      if (mode == Mode::kLineCondition && word == Word::kExist) {
        drop = lineMatched;
      } else if (mode == Mode::kLineCondition && word == Word::kNotExist) {
        drop = carriesKey && !lineMatched;
      } else {
        drop = carriesKey;
      }
    }
    if (!drop && !EmitText(out, line.text)) return false;
  }

  const std::string_view newLine = texts.newLine ? texts.newLine : "";
  bool append = false;
  if (mode == Mode::kPlain) {
    append = true;
  } else {
    const bool holds = mode == Mode::kLineCondition ? anyLineMatched : fileHasCondition;
    append = word == Word::kExist ? holds : word == Word::kNotExist && !holds;
  }
  if (append && !newLine.empty() && !EmitText(out, newLine)) return false;
  return Flush(out);
}

std::string EditFileBytes(std::string_view fileBytes, const LineEditTexts& texts) {
  LineList list;
  list.text.reserve(fileBytes.size());
  AppendFileBytes(list, fileBytes.data(), fileBytes.size());
  EndFileBytes(list);
  std::string output;
  WriteLineEdit(
      list, texts,
      [](void* context, const char* bytes, size_t count) {
        static_cast<std::string*>(context)->append(bytes, count);
        return true;
      },
      &output);
  return output;
}

}  // namespace setupaid
