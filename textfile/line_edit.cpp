// The streamed edit; portable rules, no Windows header. The file goes through
// one block of fixed size. Lines are not taken one by one: each block is
// searched for the text that marks a line for dropping, and only the line
// around a hit is looked at. Kept runs go out straight from the block.
#include "textfile/line_edit.h"

#include <cstdint>
#include <cstring>

#include "buffers/byte_buffer.h"
#include "textfile/line_scan.h"
#include "textfile/line_units.h"

namespace setupaid {
namespace {

// A block holds at least twice the longest text and this much more, so that
// a line longer than the block always moves on.
constexpr size_t kMinimumBlockUnits = 4;

enum class End { kNone, kLf, kCrLf, kCr };

template <typename Unit>
struct Line {
  const Unit* begin;
  const Unit* bodyEnd;  // where the line end starts
  const Unit* end;      // past the line end
  End kind;
};

template <typename Unit>
bool BodyEndsWith(const Unit* begin, const Unit* bodyEnd, const Pattern<Unit>& t) {
  return static_cast<size_t>(bodyEnd - begin) >= t.length &&
         FoldedEqual(bodyEnd - t.length, t.body, t.length);
}

// Whether a whole line carries the pattern's text.
template <typename Unit>
bool Carries(bool vector, const Pattern<Unit>& t, const Line<Unit>& line) {
  switch (t.fit) {
    case Fit::kEveryLine:
      return true;
    case Fit::kNoLine:
      return false;
    case Fit::kInside:
      return FindBody(vector, t, line.begin, line.bodyEnd) != nullptr;
    case Fit::kBeforeLf:
      return (line.kind == End::kLf || line.kind == End::kCrLf) &&
             BodyEndsWith(line.begin, line.bodyEnd, t);
    case Fit::kBeforeCr:
      return line.kind == End::kCr && BodyEndsWith(line.begin, line.bodyEnd, t);
  }
  return false;
}

enum class Rule {
  kDropCarriers,   // plain mode, and the file-condition modes' writing pass
  kLineCondition,  // the key lines, dropped by the word and the line condition
  kFindFirst,      // the file-condition modes' first pass: stop at the first mention
};
enum class Act { kKeep, kDrop, kStop };

template <typename Unit>
struct Pass {
  Rule rule;
  Word word;
  const Pattern<Unit>* carrier;  // the text that makes a line a candidate
  const Pattern<Unit>* second;   // lineCondition in the line-condition mode, else null
  uint64_t searchFrom;           // lines before this offset (a line start) are kept unread
  bool write;
};

// The whole edit over one block that moves through the file.
template <typename Unit>
struct Stream {
  ByteSource source = nullptr;
  void* sourceContext = nullptr;
  bool vector = false;
  Unit* block = nullptr;
  size_t capacity = 0;     // units
  size_t valid = 0;        // units of the file in the block
  uint64_t blockAt = 0;    // the file offset of block[0], in units
  bool textEnded = false;  // the block reaches the end of the text
  bool sawCtrlZ = false;   // the text ended at a Ctrl-Z, before the end of the file
  size_t overlap = 0;      // units of a long line kept from one block to the next
  uint64_t textEndAt = 0;  // where the last pass that read to the end found it
  Output<Unit> out;
  StreamResult failure = StreamResult::kDone;
  // Call-wide indicators of the rules.
  bool anyLineMatched = false;
  bool dropped = false;
  bool bareLf = false;
  // For the trace.
  uint64_t droppedLines = 0;
  uint64_t unendedLines = 0;  // a last line without an LF, kept
  LineEndCounts ends;         // of the lines kept
  LineEndCounts droppedEnds;  // and of those dropped

  void CountDropped(End kind) {
    ++droppedLines;
    if (kind == End::kLf) ++droppedEnds.lf;
    if (kind == End::kCrLf) ++droppedEnds.crLf;
  }

  bool Fail(StreamResult result) {
    failure = result;
    return false;
  }

  void Restart() {
    valid = 0;
    blockAt = 0;
    textEnded = false;
    sawCtrlZ = false;
  }

  // Moves the units from `from` on to the front of the block.
  void Slide(size_t from) {
    std::memmove(block, block + from, (valid - from) * sizeof(Unit));
    valid -= from;
    blockAt += from;
  }

  // Reads until the block is full or the text has ended; the text ends at
  // the end of the file or at its first Ctrl-Z.
  bool Fill() {
    while (!textEnded && valid < capacity) {
      const size_t want = (capacity - valid) * sizeof(Unit);
      char* const to = reinterpret_cast<char*>(block + valid);
      // Reads until whole units are in: a read may end inside a unit.
      size_t have = 0;
      bool atEnd = false;
      do {
        size_t got = 0;
        if (!source(sourceContext, (blockAt + valid) * sizeof(Unit) + have, to + have, want - have,
                    &got) ||
            got > want - have) {
          return Fail(StreamResult::kReadError);
        }
        atEnd = got == 0;
        have += got;
      } while (!atEnd && have % sizeof(Unit) != 0);
      const size_t units = have / sizeof(Unit);
      if (const Unit* z = FindUnit(vector, block + valid, block + valid + units, kCtrlZ<Unit>)) {
        valid = z - block;
        textEnded = sawCtrlZ = true;
        break;
      }
      valid += units;
      // A piece of a unit at the end of the file is not text.
      if (atEnd) textEnded = true;
    }
    return true;
  }

  // Reads exactly count units at offset into to: bytes seen before must still
  // be there.
  bool ReadAgain(uint64_t offset, Unit* to, size_t count) {
    const size_t bytes = count * sizeof(Unit);
    char* const into = reinterpret_cast<char*>(to);
    for (size_t done = 0; done < bytes;) {
      size_t got = 0;
      if (!source(sourceContext, offset * sizeof(Unit) + done, into + done, bytes - done, &got) ||
          got == 0 || got > bytes - done) {
        return Fail(StreamResult::kReadError);
      }
      done += got;
    }
    return true;
  }

  bool Emit(const Unit* units, size_t count) {
    return out.Emit(units, count) || Fail(StreamResult::kWriteError);
  }

  bool EmitWholeLines(const Unit* from, const Unit* to) {
    const bool v = vector;
    const auto findLf = [v](const Unit* a, const Unit* b) { return FindUnit(v, a, b, kLf<Unit>); };
    return EmitLines(out, from, to, findLf, &bareLf, &ends) || Fail(StreamResult::kWriteError);
  }

  bool EmitLineEnd(End kind) {
    static constexpr Unit kCrLf[] = {kCr<Unit>, kLf<Unit>};
    if (kind == End::kLf) bareLf = true;
    if (kind == End::kLf) ++ends.lf;
    if (kind == End::kCrLf) ++ends.crLf;
    if (kind == End::kLf || kind == End::kCrLf) return Emit(kCrLf, 2);
    if (kind == End::kCr) return Emit(kCrLf, 1);
    ++unendedLines;
    return true;
  }

  // The end of the last whole line in the block; 0 when none ends in it.
  size_t CompleteEnd() const {
    if (textEnded) return valid;
    const Unit* q = FindLastLineEnd(vector, block, block + valid);
    if (!q) return 0;
    // A CR last in the block may be the start of a CR LF.
    if (*q == kCr<Unit> && q == block + valid - 1) {
      q = FindLastLineEnd(vector, block, q);
      if (!q) return 0;
    }
    return q - block + 1;
  }

  // The line that starts at begin, given a unit at or after begin inside it
  // (in the body, or its line end). to ends whole lines.
  Line<Unit> LineFrom(const Unit* begin, const Unit* inside, const Unit* to) const {
    Line<Unit> line{begin, to, to, End::kNone};
    const Unit* p = FindLineEnd(vector, inside, to);
    if (!p) return line;
    line.bodyEnd = p;
    if (*p == kLf<Unit>) {
      line.end = p + 1;
      line.kind = End::kLf;
      if (p > begin && p[-1] == kCr<Unit>) {
        line.bodyEnd = p - 1;
        line.kind = End::kCrLf;
      }
    } else if (p + 1 < block + valid && p[1] == kLf<Unit>) {
      line.end = p + 2;
      line.kind = End::kCrLf;
    } else {
      line.end = p + 1;
      line.kind = End::kCr;
    }
    return line;
  }

  // The start of the line around at, looking back no further than floor (a
  // line start).
  const Unit* LineStart(const Unit* floor, const Unit* at) const {
    const Unit* to = at;
    while (const Unit* q = FindLastLineEnd(vector, floor, to)) {
      // A CR right before the LF at `at` is that line's CR LF.
      if (*q == kLf<Unit> || q[1] != kLf<Unit>) return q + 1;
      to = q;
    }
    return floor;
  }

  // The first line in [from, to) (whole lines, from a line start) that
  // carries the pattern's text.
  bool FindCarrier(const Pattern<Unit>& t, const Unit* from, const Unit* to, Line<Unit>* line) {
    switch (t.fit) {
      case Fit::kNoLine:
        return false;
      case Fit::kEveryLine:
        if (from >= to) return false;
        *line = LineFrom(from, from, to);
        return true;
      default:
        break;
    }
    while (from < to) {
      const Unit* hit = nullptr;
      if (t.length > 0) {
        hit = FindBody(vector, t, from, to);
      } else {
        hit = FindUnit(vector, from, to, t.fit == Fit::kBeforeLf ? kLf<Unit> : kCr<Unit>);
      }
      if (!hit) return false;
      *line = LineFrom(LineStart(from, hit), hit, to);
      if (t.fit == Fit::kInside || Carries(vector, t, *line)) return true;
      from = line->end;
    }
    return false;
  }

  Act Decide(const Pass<Unit>& pass, bool second) {
    switch (pass.rule) {
      case Rule::kFindFirst:
        return Act::kStop;
      case Rule::kDropCarriers:
        return Act::kDrop;
      case Rule::kLineCondition:
        anyLineMatched = anyLineMatched || second;
        if (pass.word == Word::kExist) return second ? Act::kDrop : Act::kKeep;
        if (pass.word == Word::kNotExist) return second ? Act::kKeep : Act::kDrop;
        return Act::kDrop;
    }
    return Act::kKeep;
  }

  // The line that fills the whole block and goes on past it, from its start
  // at block[0]. Inside texts are searched block by block with an overlap;
  // texts before a line end are tested at its end. A kept line's bytes that
  // left the block are read again from the file. Returns false on a failure;
  // *act says what became of the line.
  bool LongLine(const Pass<Unit>& pass, Act* act) {
    const uint64_t start = blockAt;
    const Pattern<Unit>& carrier = *pass.carrier;
    const bool eligible = start >= pass.searchFrom && carrier.fit != Fit::kNoLine;
    const bool lineCondition = pass.rule == Rule::kLineCondition;
    bool carries = eligible && carrier.fit == Fit::kEveryLine;
    bool second = lineCondition && pass.second->fit == Fit::kEveryLine;
    size_t scan = 0;
    Line<Unit> line{};
    for (;;) {
      const Unit* const p = FindLineEnd(vector, block + scan, block + valid);
      const Unit* bodyEnd = p ? p : block + valid;
      bool known = true;
      if (p && *p == kCr<Unit> && p + 1 == block + valid && !textEnded) {
        known = false;  // a CR last in the block: CR LF or a lone CR
      } else if (!p && !textEnded) {
        known = false;
      }
      if (eligible && !carries && carrier.fit == Fit::kInside) {
        carries = FindBody(vector, carrier, block, bodyEnd) != nullptr;
      }
      if (lineCondition && !second && pass.second->fit == Fit::kInside) {
        second = FindBody(vector, *pass.second, block, bodyEnd) != nullptr;
      }
      if (carries && pass.rule == Rule::kFindFirst) {
        *act = Act::kStop;
        return true;
      }
      if (known) {
        line =
            p ? LineFrom(block, p, block + valid) : Line<Unit>{block, bodyEnd, bodyEnd, End::kNone};
        break;
      }
      const size_t body = bodyEnd - block;
      const size_t keepFrom = body > overlap ? body - overlap : body;
      scan = body - keepFrom;
      Slide(keepFrom);
      if (!Fill()) return false;
    }
    // The block still holds the last `overlap` units of the body, or all of it.
    if (eligible && !carries && carrier.fit != Fit::kInside) {
      carries = Carries(vector, carrier, line);
    }
    if (lineCondition && !second && pass.second->fit != Fit::kInside) {
      second = Carries(vector, *pass.second, line);
    }
    *act = carries ? Decide(pass, second) : Act::kKeep;
    if (*act == Act::kStop) return true;
    if (*act == Act::kDrop) {
      dropped = true;
      CountDropped(line.kind);
    } else if (pass.write) {
      // The start of the line, which left the block, is read again through
      // the output's buffer; the rest goes out from the block.
      if (!out.Flush()) return Fail(StreamResult::kWriteError);
      Unit* const room = reinterpret_cast<Unit*>(out.buffer.data());
      for (uint64_t at = start; at < blockAt;) {
        const size_t count = static_cast<size_t>(
            blockAt - at < out.capacity ? blockAt - at : static_cast<uint64_t>(out.capacity));
        if (!ReadAgain(at, room, count)) return false;
        if (!out.sink(out.context, reinterpret_cast<const char*>(room), count * sizeof(Unit))) {
          return Fail(StreamResult::kWriteError);
        }
        at += count;
      }
      if (!Emit(block, line.bodyEnd - block) || !EmitLineEnd(line.kind)) return false;
    }
    Slide(line.end - block);
    return true;
  }

  // One pass over the text. Returns false on a failure; *stoppedAt is the
  // start of the line that stopped a kFindFirst pass, or UINT64_MAX.
  bool Run(const Pass<Unit>& pass, uint64_t* stoppedAt) {
    *stoppedAt = UINT64_MAX;
    Restart();
    for (;;) {
      if (!Fill()) return false;
      const size_t complete = CompleteEnd();
      if (complete == 0) {
        if (valid == 0) {
          textEndAt = blockAt;
          return true;
        }
        Act act;
        const uint64_t start = blockAt;
        if (!LongLine(pass, &act)) return false;
        if (act == Act::kStop) {
          *stoppedAt = start;
          return true;
        }
        continue;
      }
      const Unit* const to = block + complete;
      const Unit* kept = block;
      const Unit* from = block;
      if (pass.searchFrom > blockAt) {
        from = pass.searchFrom - blockAt < complete ? block + (pass.searchFrom - blockAt) : to;
      }
      Line<Unit> line;
      while (from < to && FindCarrier(*pass.carrier, from, to, &line)) {
        const bool second =
            pass.rule == Rule::kLineCondition && Carries(vector, *pass.second, line);
        const Act act = Decide(pass, second);
        if (act == Act::kStop) {
          *stoppedAt = blockAt + (line.begin - block);
          return true;
        }
        if (act == Act::kDrop) {
          if (pass.write && !EmitWholeLines(kept, line.begin)) return false;
          kept = line.end;
          dropped = true;
          CountDropped(line.kind);
        }
        from = line.end;
      }
      if (pass.write && !EmitWholeLines(kept, to)) return false;
      if (textEnded && complete == valid) {
        if (pass.write && kept < to && to[-1] != kLf<Unit>) ++unendedLines;
        textEndAt = blockAt + valid;
        return true;
      }
      Slide(complete);
    }
  }
};

// The lowered texts of one edit, in units.
template <typename Unit>
struct EditUnits {
  const Unit* lineKey;
  size_t lineKeyLength;
  const Unit* lineCondition;
  size_t lineConditionLength;
  const Unit* fileCondition;
  size_t fileConditionLength;
  Word lineConditionWord;
  Word fileConditionWord;
  const Unit* newLine;  // as passed, not lowered
  size_t newLineLength;
};

// The mode of a condition's word, from the mode of its "exist".
LineEditMode LineModeOf(Word word, LineEditMode exist) {
  const int offset = word == Word::kExist ? 0 : word == Word::kNotExist ? 1 : 2;
  return static_cast<LineEditMode>(static_cast<int>(exist) + offset);
}

template <typename Unit>
StreamResult EditStream(ByteSource source, void* sourceContext, const EditUnits<Unit>& texts,
                        ByteSink sink, void* sinkContext, LineEditOutcome* outcome,
                        const StreamOptions& options, bool vector) {
  const Pattern<Unit> lineKey = MakePattern(texts.lineKey, texts.lineKeyLength);
  const Pattern<Unit> lineCondition = MakePattern(texts.lineCondition, texts.lineConditionLength);
  const Pattern<Unit> fileCondition = MakePattern(texts.fileCondition, texts.fileConditionLength);

  Stream<Unit> s;
  s.source = source;
  s.sourceContext = sourceContext;
  s.vector = vector;
  size_t longest = lineKey.textLength;
  if (lineCondition.textLength > longest) longest = lineCondition.textLength;
  if (fileCondition.textLength > longest) longest = fileCondition.textLength;
  s.overlap = longest;
  size_t capacity = options.blockBytes / sizeof(Unit);
  if (capacity < 2 * longest + kMinimumBlockUnits) capacity = 2 * longest + kMinimumBlockUnits;
  ByteBuffer block;
  if (capacity > SIZE_MAX / sizeof(Unit) || !block.resize(capacity * sizeof(Unit))) {
    return StreamResult::kOutOfMemory;
  }
  s.block = reinterpret_cast<Unit*>(block.data());
  s.capacity = capacity;
  // Short runs gather in a sixteenth of the block; runs of a quarter of that
  // or more go out directly.
  size_t outputUnits = capacity / 16;
  if (outputUnits < 16) outputUnits = 16;
  if (!s.out.Start(sink, sinkContext, outputUnits, outputUnits / 4)) {
    return StreamResult::kOutOfMemory;
  }

  const bool lineMode = texts.lineConditionLength > 0;
  const bool fileMode = !lineMode && texts.fileConditionLength > 0;
  const Pattern<Unit> noLine{};
  bool append = true;
  bool fileHasCondition = false;
  uint64_t stoppedAt = UINT64_MAX;
  if (lineMode) {
    const Pass<Unit> pass{
        Rule::kLineCondition, texts.lineConditionWord, &lineKey, &lineCondition, 0, true};
    if (!s.Run(pass, &stoppedAt)) return s.failure;
    const Word word = texts.lineConditionWord;
    append = word == Word::kExist ? s.anyLineMatched : word == Word::kNotExist && !s.anyLineMatched;
  } else if (fileMode) {
    const Word word = texts.fileConditionWord;
    const Pass<Unit> find{Rule::kFindFirst, word, &fileCondition, nullptr, 0, false};
    if (!s.Run(find, &stoppedAt)) return s.failure;
    fileHasCondition = stoppedAt != UINT64_MAX;
    // The writing pass must find the text that the first pass found.
    const uint64_t seen = fileHasCondition ? stoppedAt + 1 : s.textEndAt;
    // No line before the first mention carries fileCondition, so the writing
    // pass looks for it only from there, and not at all in "notexist".
    const bool drops = fileHasCondition && word != Word::kNotExist;
    const Pass<Unit> write{Rule::kDropCarriers,   word, drops ? &fileCondition : &noLine, nullptr,
                           drops ? stoppedAt : 0, true};
    if (!s.Run(write, &stoppedAt)) return s.failure;
    if (s.textEndAt < seen) return StreamResult::kReadError;
    append = word == Word::kExist ? fileHasCondition : word == Word::kNotExist && !fileHasCondition;
  } else {
    const Pass<Unit> pass{Rule::kDropCarriers, Word::kOther, &lineKey, nullptr, 0, true};
    if (!s.Run(pass, &stoppedAt)) return s.failure;
  }
  append = append && texts.newLineLength > 0;
  if (append && !EmitText(s.out, texts.newLine, texts.newLineLength)) {
    return StreamResult::kWriteError;
  }
  if (!s.out.Flush()) return StreamResult::kWriteError;
  if (outcome) {
    outcome->dropped = s.dropped;
    outcome->appended = append;
    outcome->unchanged = !s.dropped && !append && !s.bareLf && !s.sawCtrlZ;
    outcome->ctrlZ = s.sawCtrlZ;
    outcome->mode = lineMode   ? LineModeOf(texts.lineConditionWord, LineEditMode::kLineExist)
                    : fileMode ? LineModeOf(texts.fileConditionWord, LineEditMode::kFileExist)
                               : LineEditMode::kPlain;
    outcome->conditionFound = lineMode ? s.anyLineMatched : fileMode && fileHasCondition;
    outcome->droppedLines = s.droppedLines;
    outcome->lfEnds = s.ends.lf + s.droppedEnds.lf;
    outcome->crLfEnds = s.ends.crLf + s.droppedEnds.crLf;
    outcome->keptLines = s.ends.lf + s.ends.crLf + s.unendedLines;
  }
  return StreamResult::kDone;
}

template <typename Unit>
size_t UnitLength(const Unit* text) {
  size_t length = 0;
  while (text[length]) ++length;
  return length;
}

// A lower-cased copy of text (null reads as empty), in units. Returns false
// when no memory is left.
template <typename Unit>
bool Lowered(const Unit* text, ByteBuffer& copy) {
  static constexpr Unit kEmpty[] = {0};
  if (!text) text = kEmpty;
  if (!copy.assign(reinterpret_cast<const char*>(text), UnitLength(text) * sizeof(Unit))) {
    return false;
  }
  Unit* const units = reinterpret_cast<Unit*>(copy.data());
  for (size_t i = 0; i < copy.size() / sizeof(Unit); ++i) units[i] = LowerUnit(units[i]);
  return true;
}

// The edit with the texts in the file's units: char for a file of bytes,
// char16_t for a UTF-16 file.
template <typename Unit, typename Texts>
StreamResult EditWithTexts(ByteSource source, void* sourceContext, const Texts& texts,
                           ByteSink sink, void* sinkContext, LineEditOutcome* outcome,
                           const StreamOptions& options, bool vector) {
  ByteBuffer lineKey, lineCondition, fileCondition;
  if (!Lowered<Unit>(texts.lineKey, lineKey) ||
      !Lowered<Unit>(texts.lineCondition, lineCondition) ||
      !Lowered<Unit>(texts.fileCondition, fileCondition)) {
    return StreamResult::kOutOfMemory;
  }
  static constexpr Unit kEmpty[] = {0};
  const Unit* const newLine = texts.newLine ? texts.newLine : kEmpty;
  const auto units = [](const ByteBuffer& b) { return reinterpret_cast<const Unit*>(b.data()); };
  const EditUnits<Unit> edit{units(lineKey),
                             lineKey.size() / sizeof(Unit),
                             units(lineCondition),
                             lineCondition.size() / sizeof(Unit),
                             units(fileCondition),
                             fileCondition.size() / sizeof(Unit),
                             ReadWord(texts.lineConditionMode),
                             ReadWord(texts.fileConditionMode),
                             newLine,
                             UnitLength(newLine)};
  return EditStream(source, sourceContext, edit, sink, sinkContext, outcome, options, vector);
}

}  // namespace

namespace {
template <typename Unit>
void LowerUnits(Unit* text) {
  if (!text) return;
  for (; *text; ++text) *text = LowerUnit(*text);
}
}  // namespace

void LowerAscii(char* text) { LowerUnits(text); }
void LowerAscii(char16_t* text) { LowerUnits(text); }

StreamResult StreamLineEdit(ByteSource source, void* sourceContext, const LineEditTexts& texts,
                            ByteSink sink, void* sinkContext, LineEditOutcome* outcome,
                            const StreamOptions& options) {
#if SETUPAID_SSE2
  const bool vector = options.vectorScan && HasSse2();
#else
  const bool vector = false;
#endif
  return EditWithTexts<char>(source, sourceContext, texts, sink, sinkContext, outcome, options,
                             vector);
}

StreamResult StreamLineEdit16(ByteSource source, void* sourceContext, const LineEditTexts16& texts,
                              ByteSink sink, void* sinkContext, LineEditOutcome* outcome,
                              const StreamOptions& options) {
#if SETUPAID_SSE2
  const bool vector = options.vectorScan && HasSse2();
#else
  const bool vector = false;
#endif
  return EditWithTexts<char16_t>(source, sourceContext, texts, sink, sinkContext, outcome, options,
                                 vector);
}

}  // namespace setupaid
