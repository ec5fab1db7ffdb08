// The line rules over bytes: text-mode reading and writing, the three modes,
// whole lines of any length; in memory and streamed through a block.
#include "textfile/line_edit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using setupaid::EditFileBytes;
using setupaid::LineEditTexts;

// Escapes control and non-ASCII bytes, and shortens long runs of one byte, so
// a failure shows what came out.
std::string Shown(const std::string& bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size();) {
    // Counts equal bytes from i on. A run above 8 is skipped whole; a shorter one is written a
    // byte at a time and counted again at each step.
    size_t run = 1;
    while (i + run < bytes.size() && bytes[i + run] == bytes[i]) ++run;
    // Unsigned, so that bytes from 0x80 up compare as large values and print as two hex digits.
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    char one[8];
    if (c == '\n') {
      std::snprintf(one, sizeof one, "\\n");
    } else if (c == '\r') {
      std::snprintf(one, sizeof one, "\\r");
    } else if (c < 0x20 || c >= 0x7f) {
      std::snprintf(one, sizeof one, "\\x%02x", c);
    } else {
      std::snprintf(one, sizeof one, "%c", c);
    }
    if (run > 8) {
      // One copy of the byte, then the length of the run: 40000 times y comes out as y{x40000}.
      out += one + std::string("{x") + std::to_string(run) + "}";
      i += run;
    } else {
      out += one;
      ++i;
    }
  }
  return out;
}

// A file in memory read the way the file layer reads it: at most `chunk`
// bytes a read, and a read error from failAt on.
// After `failAfter` reads it fails; after `emptyAfter` reads the file reads
// as empty.
struct Source {
  // Borrowed, not owned: the string must outlive the Source.
  const std::string* bytes;
  size_t chunk = SIZE_MAX;
  size_t failAfter = SIZE_MAX;
  size_t emptyAfter = SIZE_MAX;
  // Counts every call of ReadSource, failed ones included; both limits are measured against it.
  size_t reads = 0;
};

// The read callback of the streaming edit. It takes its position from offset and keeps none of its
// own, so the edit may read any part again, as a second pass does.
bool ReadSource(void* context, uint64_t offset, char* to, size_t count, size_t* got) {
  Source* source = static_cast<Source*>(context);
  // Compares the count before this call: failAfter 0 fails the first read, and 3 lets three
  // through and fails the fourth.
  if (source->reads++ >= source->failAfter) return false;
  // The count now includes this call, so emptyAfter 2 lets two reads give bytes. The third
  // succeeds with none, which looks like the end of the file, not like an error.
  if (source->reads > source->emptyAfter) {
    *got = 0;
    return true;
  }
  const std::string& bytes = *source->bytes;
  // An offset past the end is held at the end; otherwise the subtraction in the next step would
  // wrap round to a huge count.
  const size_t at = offset < bytes.size() ? static_cast<size_t>(offset) : bytes.size();
  *got = std::min({count, source->chunk, bytes.size() - at});
  std::copy_n(bytes.data() + at, *got, to);
  return true;
}

// A sink that accepts every piece; its context must be a std::string. The refusing sink is in
// StreamedFailuresStopTheEdit.
bool Append(void* context, const char* bytes, size_t count) {
  static_cast<std::string*>(context)->append(bytes, count);
  return true;
}

struct Streamed {
  setupaid::StreamResult result;
  std::string bytes;
  setupaid::LineEditOutcome outcome;
};

// Runs one streamed edit from memory to memory. The result, the bytes and the outcome come back
// together, so a test can check that they agree.
Streamed Stream(const std::string& file, const LineEditTexts& texts, size_t blockBytes,
                size_t chunk, bool vectorScan) {
  // Only the chunk is given; the two limits keep SIZE_MAX, so no read fails or comes back empty
  // early.
  Source source{&file, chunk};
  Streamed s;
  setupaid::StreamOptions options;
  options.blockBytes = blockBytes;
  options.vectorScan = vectorScan;
  s.result =
      setupaid::StreamLineEdit(ReadSource, &source, texts, Append, &s.bytes, &s.outcome, options);
  return s;
}

// Blocks of 1 byte (grown to the smallest that holds the texts), a few bytes,
// and the real size; reads of 1 byte, 3 bytes and all at once; both scans.
struct Way {
  size_t blockBytes, chunk;
  bool vectorScan;
};
const Way kWays[] = {{1, 1, true},
                     {1, 3, false},
                     {7, SIZE_MAX, true},
                     {16, 5, false},
                     {64, SIZE_MAX, true},
                     {64, 1, true},
                     {setupaid::kStreamBlockBytes, SIZE_MAX, true},
                     {setupaid::kStreamBlockBytes, 7, false}};

// Each line has its own part: the first matches nothing, the second holds both key and line
// condition, the third the key alone, the fourth the file condition alone. The mixed case shows
// that matching ignores it.
const std::string kBase = "x=1\r\nKEY=a Cond\r\nkey=b\r\nfile MARK\r\n";
// The key comes only after 40000 other bytes, so a line judged piece by piece would have its start
// written out before the match is seen.
const std::string kLongDropped = std::string(40000, 'x') + "key\n";
const std::string kLongKept = std::string(40000, 'y') + "\n";
// 39993 bytes, which match kLongDropped from its eleventh byte on: 10 of its 40000 x are left over
// in front.
const std::string kLongKey = std::string(39990, 'x') + "key";

struct Case {
  const char* name;
  std::string file;
  LineEditTexts texts;  // lineKey, lineCondition, lineConditionMode, fileCondition,
                        // fileConditionMode, newLine
  std::string want;
};

// Must stay below the strings above: they are built at start-up in the order of the file, and this
// table copies them and keeps a pointer into kLongKey. A line condition that is not empty picks
// the line mode, else such a file condition picks the file mode, else the plain mode applies. For
// example, with key "key", condition "cond" and "notexist", "KEY=a Cond" holds both and is kept,
// "key=b" is dropped, and the match stops newLine from being appended.
const Case kCases[] = {
    // Line-condition mode: key "key", condition "cond"; the file condition is ignored.
    {"line exist drops matched lines and appends",
     kBase,
     {"key", "cond", "exist", "mark", "exist", "new\n"},
     "x=1\r\nkey=b\r\nfile MARK\r\nnew\r\n"},
    {"line EXIST acts as exist",
     kBase,
     {"key", "COND", "EXIST", "", "", "new\n"},
     "x=1\r\nkey=b\r\nfile MARK\r\nnew\r\n"},
    {"line exist without a match keeps all, appends nothing",
     kBase,
     {"key", "zzz", "exist", "", "", "new\n"},
     kBase},
    {"line notexist with a match drops the other key lines only",
     kBase,
     {"key", "cond", "notexist", "", "", "new\n"},
     "x=1\r\nKEY=a Cond\r\nfile MARK\r\n"},
    {"line notexist without a match drops key lines and appends",
     kBase,
     {"key", "zzz", "notexist", "mark", "notexist", "new\n"},
     "x=1\r\nfile MARK\r\nnew\r\n"},
    {"line other word drops key lines, appends nothing",
     kBase,
     {"key", "cond", "maybe", "", "", "new\n"},
     "x=1\r\nfile MARK\r\n"},
    {"line empty word acts as another word",
     kBase,
     {"key", "cond", "", "", "", "new\n"},
     "x=1\r\nfile MARK\r\n"},
    // File-condition mode: condition "mark"; lineKey plays no part.
    {"file exist with the condition drops its lines and appends",
     kBase,
     {"key", "", "notexist", "mark", "exist", "new\n"},
     "x=1\r\nKEY=a Cond\r\nkey=b\r\nnew\r\n"},
    {"file EXIST acts as exist",
     kBase,
     {"key", "", "", "MARK", "EXIST", "new\n"},
     "x=1\r\nKEY=a Cond\r\nkey=b\r\nnew\r\n"},
    {"file exist without the condition writes back unchanged",
     kBase,
     {"key", "", "", "zzz", "exist", "new\n"},
     kBase},
    {"file notexist with the condition keeps all, appends nothing",
     kBase,
     {"key", "", "", "mark", "notexist", "new\n"},
     kBase},
    {"file notexist without the condition appends",
     kBase,
     {"key", "", "", "zzz", "notexist", "new\n"},
     kBase + "new\r\n"},
    {"file other word drops condition lines, appends nothing",
     kBase,
     {"key", "", "", "mark", "maybe", "new\n"},
     "x=1\r\nKEY=a Cond\r\nkey=b\r\n"},
    {"file empty word acts as another word",
     kBase,
     {"key", "", "exist", "mark", "", "new\n"},
     "x=1\r\nKEY=a Cond\r\nkey=b\r\n"},
    // Plain mode: mode words are not read.
    {"plain drops key lines and appends",
     kBase,
     {"key", "", "notexist", "", "notexist", "new\n"},
     "x=1\r\nfile MARK\r\nnew\r\n"},
    {"plain with an empty key leaves newLine alone",
     kBase,
     {"", "", "", "", "", "new\n"},
     "new\r\n"},
    {"every text null drops every line", kBase, {}, ""},
    {"newLine null appends nothing",
     kBase,
     {"key", "", "", "", "", nullptr},
     "x=1\r\nfile MARK\r\n"},
    {"newLine empty appends nothing", kBase, {"key", "", "", "", "", ""}, "x=1\r\nfile MARK\r\n"},
    {"newLine ending CR LF comes out CR CR LF",
     "a\n",
     {"key", "", "", "", "", "new\r\n"},
     "a\r\nnew\r\r\n"},
    {"newLine written as passed, inner LF as CR LF", "", {"key", "", "", "", "", "1\n2"}, "1\r\n2"},
    // Empty file: newLine only where the tail rule holds without any line.
    {"empty file plain", "", {"key", "", "", "", "", "new\n"}, "new\r\n"},
    {"empty file line exist", "", {"key", "cond", "exist", "", "", "new\n"}, ""},
    {"empty file line notexist", "", {"key", "cond", "notexist", "", "", "new\n"}, "new\r\n"},
    {"empty file line other", "", {"key", "cond", "x", "", "", "new\n"}, ""},
    {"empty file file exist", "", {"key", "", "", "mark", "exist", "new\n"}, ""},
    {"empty file file notexist", "", {"key", "", "", "mark", "notexist", "new\n"}, "new\r\n"},
    {"empty file file other", "", {"key", "", "", "mark", "x", "new\n"}, ""},
    // Reading and writing in text mode.
    {"last line without a line end joins newLine",
     "x=1\nlast",
     {"zz", "", "", "", "", "new\n"},
     "x=1\r\nlastnew\r\n"},
    {"LF-only line ends come back CR LF", "a\nb\n", {"zz", "", "", "", "", nullptr}, "a\r\nb\r\n"},
    {"mixed line ends come back CR LF",
     "a\r\nb\nc\r\n",
     {"zz", "", "", "", "", nullptr},
     "a\r\nb\r\nc\r\n"},
    {"lone CR ends a line and stays",
     "a\rkey\rb\r\n",
     {"key", "", "", "", "", nullptr},
     "a\rb\r\n"},
    {"lone CR at the end stays", "a\r", {"zz", "", "", "", "", nullptr}, "a\r"},
    {"CR CR LF: the first CR ends a line",
     "key=1\r\r\nb\r\n",
     {"key", "", "", "", "", nullptr},
     "\r\nb\r\n"},
    {"CR CR LF kept comes back as it was", "a\r\r\n", {"zz", "", "", "", "", nullptr}, "a\r\r\n"},
    {"Ctrl-Z ends the text",
     std::string("a\r\nb\x1a") + "key\r\nmore\n",
     {"key", "", "", "", "", "new\n"},
     "a\r\nbnew\r\n"},
    {"CR before Ctrl-Z stays", std::string("a\r\x1a\n"), {"zz", "", "", "", "", nullptr}, "a\r"},
    {"zero bytes kept",
     std::string("a\0b\nkey\0\n", 9),
     {"key", "", "", "", "", nullptr},
     std::string("a\0b\r\n", 5)},
    {"UTF-8 with BOM kept, only A to Z folded",
     "\xEF\xBB\xBF"
     "a=\xC3\x84\n\xC3\x84KEY\n",
     {"\xC3\xA4key", "", "", "", "", nullptr},
     "\xEF\xBB\xBF"
     "a=\xC3\x84\r\n\xC3\x84KEY\r\n"},
    {"UTF-8 key matches its own bytes",
     "\xC3\x84KEY=1\nb\n",
     {"\xC3\x84key", "", "", "", "", nullptr},
     "b\r\n"},
    {"long lines dropped and kept whole",
     "head\n" + kLongDropped + kLongKept + "tail\n",
     {"key", "", "", "", "", nullptr},
     "head\r\n" + std::string(40000, 'y') + "\r\ntail\r\n"},
    {"key ending in LF matches a CR LF line end",
     "a=key\r\nkey=2\r\n",
     {"KEY\n", "", "", "", "", nullptr},
     "key=2\r\n"},
    {"key ending in CR matches a lone CR only",
     "x key\ry key\r\n",
     {"key\r", "", "", "", "", nullptr},
     "y key\r\n"},
    {"long key", "a\n" + kLongDropped, {kLongKey.c_str(), "", "", "", "", nullptr}, "a\r\n"},
};

TEST(LineEdit, Rules) {
  for (const Case& c : kCases) {
    // The in-memory path. The streamed tests use the same table, so both paths are held to the
    // same answers.
    const std::string got = EditFileBytes(c.file, c.texts);
    EXPECT_EQ(got, c.want) << c.name << ": got \"" << Shown(got) << "\", want \"" << Shown(c.want)
                           << "\"";
  }
}

TEST(LineEdit, StreamedRulesAnyBlockAnyRead) {
  for (const Case& c : kCases) {
    for (const Way& w : kWays) {
      const Streamed got = Stream(c.file, c.texts, w.blockBytes, w.chunk, w.vectorScan);
      EXPECT_EQ(got.result, setupaid::StreamResult::kDone) << c.name;
      EXPECT_EQ(got.bytes, c.want) << c.name << " (block " << w.blockBytes << ", reads of "
                                   << w.chunk << ", vector " << w.vectorScan << "): got \""
                                   << Shown(got.bytes) << "\", want \"" << Shown(c.want) << "\"";
      // Nothing dropped and nothing appended is not enough for unchanged: "a\nb\n" keeps both
      // lines but comes out with CR LF, so its bytes differ from the file and unchanged must be
      // false.
      EXPECT_EQ(got.outcome.unchanged,
                !got.outcome.dropped && !got.outcome.appended && got.bytes == c.file)
          << c.name;
    }
  }
}

// A model of transcoding for the UTF-16 rules: ASCII stays, and every other
// byte becomes a unit of its own above 0xFF (spread out, so that units whose
// low or high byte is a line end, a Ctrl-Z or a letter are there too). The
// rules on units must then give, unit for unit, what they give on bytes.
char16_t Widened(char c) {
  const unsigned char b = static_cast<unsigned char>(c);
  // The step of 0x1FF keeps the units distinct and within 16 bits: 0x80 becomes 0x100, 0xC3
  // becomes 0x86BD and 0xFF becomes 0xFE81.
  return b < 0x80 ? b : static_cast<char16_t>(0x100 + (b - 0x80) * 0x1FF);
}

std::u16string Widen(const std::string& bytes) {
  std::u16string units;
  for (char c : bytes) units += Widened(c);
  return units;
}

// The units as they lie in memory, two bytes each in the machine's byte order. The length is
// passed along, as nearly every unit here holds a zero byte or may do so.
std::string UnitBytes(const std::u16string& units) {
  return std::string(reinterpret_cast<const char*>(units.data()), units.size() * 2);
}

Streamed Stream16(const std::string& file, const LineEditTexts& texts, size_t blockBytes,
                  size_t chunk, bool vectorScan) {
  // Puts the wide text into the caller's string and returns a pointer into it. Null stays null, so
  // the cases with a null text reach the 16-bit edit as null, not as empty.
  const auto widen = [](const char* text, std::u16string* units) -> const char16_t* {
    if (!text) return nullptr;
    *units = Widen(text);
    return units->c_str();
  };
  // One string for each text, declared here because texts16 only points into them; they must live
  // until StreamLineEdit16 has returned.
  std::u16string lineKey, lineCondition, fileCondition, newLine;
  const setupaid::LineEditTexts16 texts16{
      widen(texts.lineKey, &lineKey), widen(texts.lineCondition, &lineCondition),
      texts.lineConditionMode,        widen(texts.fileCondition, &fileCondition),
      texts.fileConditionMode,        widen(texts.newLine, &newLine)};
  Source source{&file, chunk};
  Streamed s;
  setupaid::StreamOptions options;
  options.blockBytes = blockBytes;
  options.vectorScan = vectorScan;
  s.result = setupaid::StreamLineEdit16(ReadSource, &source, texts16, Append, &s.bytes, &s.outcome,
                                        options);
  return s;
}

TEST(LineEdit, Utf16FollowsTheByteRulesUnitForUnit) {
  // Reads that split units, and a piece of a unit at the end of the file,
  // which is not text.
  const Way kUnitWays[] = {{1, 1, true},
                           {6, 3, false},
                           {64, 5, true},
                           {64, SIZE_MAX, false},
                           {setupaid::kStreamBlockBytes, SIZE_MAX, true}};
  for (const Case& c : kCases) {
    const std::string want = UnitBytes(Widen(c.want));
    // Each case runs with whole units and again with one byte more. That byte is half a unit, and
    // the expected output is the same without it.
    for (const std::string& tail : {std::string(), std::string("\x0a")}) {
      const std::string file = UnitBytes(Widen(c.file)) + tail;
      for (const Way& w : kUnitWays) {
        const Streamed got = Stream16(file, c.texts, w.blockBytes, w.chunk, w.vectorScan);
        EXPECT_EQ(got.result, setupaid::StreamResult::kDone) << c.name;
        EXPECT_EQ(got.bytes, want)
            << c.name << " (block " << w.blockBytes << ", reads of " << w.chunk << ", vector "
            << w.vectorScan << ", " << tail.size() << " byte after the units)";
        // Compares the table's texts, not the bytes read and written: the odd byte at the end
        // makes those differ, yet it must not count as a change.
        EXPECT_EQ(got.outcome.unchanged,
                  !got.outcome.dropped && !got.outcome.appended && c.want == c.file)
            << c.name;
      }
    }
  }
}

// Far more lines than one search block holds, with line ends of both kinds
// and lines that carry the key here and there, also at block edges.
// A read that fails, a file that reads short where it was read before, and
// output that cannot be kept each stop the edit with their result.
TEST(LineEdit, StreamedFailuresStopTheEdit) {
  // 5009 bytes in all. The middle line is far longer than the block of 256 used below, so it
  // cannot be held in one piece.
  const std::string longLine = "a\n" + std::string(5000, 'x') + "\nkey\nb\n";
  struct Failure {
    const char* name;
    std::string file;
    LineEditTexts texts;
    // The first two go into the Source; keptBytes is the room in the sink, and SIZE_MAX sets no
    // limit in any of them.
    size_t failAfter, emptyAfter, keptBytes;
    setupaid::StreamResult want;
  };
  // The limits are chosen by size. Three reads give at most 192 bytes and 40 at most 2560, so both
  // stop inside the long line. kBase has 35 bytes and fits one read of 64, so emptyAfter 2 spares
  // the first pass and leaves the second with nothing. The plain edit of kBase writes 19 bytes, so
  // room for 14 runs out part-way.
  const Failure kFailures[] = {
      {"first read fails",
       kBase,
       {"key", "", "", "", "", "n\n"},
       0,
       SIZE_MAX,
       SIZE_MAX,
       setupaid::StreamResult::kReadError},
      {"a later read fails",
       longLine,
       {"key", "", "", "", "", "n\n"},
       3,
       SIZE_MAX,
       SIZE_MAX,
       setupaid::StreamResult::kReadError},
      {"a kept long line reads short again",
       longLine,
       {"key", "", "", "", "", "n\n"},
       SIZE_MAX,
       40,
       SIZE_MAX,
       setupaid::StreamResult::kReadError},
      {"the second pass reads short",
       kBase,
       {"", "", "", "mark", "exist", "n\n"},
       SIZE_MAX,
       2,
       SIZE_MAX,
       setupaid::StreamResult::kReadError},
      {"output refused",
       kBase,
       {"key", "", "", "", "", "n\n"},
       SIZE_MAX,
       SIZE_MAX,
       0,
       setupaid::StreamResult::kWriteError},
      {"output refused part-way",
       kBase,
       {"key", "", "", "", "", "n\n"},
       SIZE_MAX,
       SIZE_MAX,
       14,
       setupaid::StreamResult::kWriteError},
  };
  for (const Failure& f : kFailures) {
    // Reads of 64 bytes against a block of 256: filling a block takes at least four reads.
    Source source{&f.file, 64};
    source.failAfter = f.failAfter;
    source.emptyAfter = f.emptyAfter;
    struct Kept {
      std::string bytes;
      size_t room;
    } kept{"", f.keptBytes};
    setupaid::StreamOptions options;
    options.blockBytes = 256;
    const setupaid::StreamResult got = setupaid::StreamLineEdit(
        ReadSource, &source, f.texts,
        [](void* context, const char* bytes, size_t count) {
          Kept* k = static_cast<Kept*>(context);
          // A piece that does not fit is refused whole, and false tells the edit that the write
          // failed. With room 0 the first piece that holds a byte is refused.
          if (k->bytes.size() + count > k->room) return false;
          k->bytes.append(bytes, count);
          return true;
        },
        &kept, nullptr, options);
    EXPECT_EQ(got, f.want) << f.name << " after " << source.reads << " reads";
  }
}

TEST(LineEdit, ManyLinesAcrossSearchBlocks) {
  std::string file, want;
  for (int i = 0; i < 200000; ++i) {
    const std::string body =
        "user_pref(\"n." + std::to_string(i) + (i % 7 == 3 ? "\", \"Drop.Me\")" : "\", 1)");
    const char* end = i % 3 ? "\r\n" : "\n";
    file += body + end;
    // Kept lines are expected with CR LF whatever they had.
    if (i % 7 != 3) want += body + "\r\n";
  }
  const std::string got = EditFileBytes(file, {"drop.me", "", "", "", "", nullptr});
  EXPECT_EQ(got.size(), want.size());
  // Compared as a plain truth value, so a failure reports the first differing byte and does not
  // print megabytes of text.
  EXPECT_TRUE(got == want)
      << "first difference at byte "
      << std::mismatch(got.begin(), got.end(), want.begin(), want.end()).first - got.begin();
}

// Feeds the output back in as the next input. In the second case "b=1" has no line end, so newLine
// joins it as "b=1key=2"; that line now holds the key, and the next call drops it together with
// b=1.
TEST(LineEdit, RepeatingAPlainCallOnItsOwnOutput) {
  struct Repeat {
    const char* name;
    std::string file, once, twice;
  };
  const Repeat kRepeats[] = {
      {"file ending with a line end is stable", "a=1\nkey=1\n", "a=1\r\nkey=2\r\n",
       "a=1\r\nkey=2\r\n"},
      {"last line without a line end is joined, then dropped", "a=1\nb=1", "a=1\r\nb=1key=2\r\n",
       "a=1\r\nkey=2\r\n"},
  };
  const LineEditTexts texts{"key", "", "", "", "", "key=2\n"};
  for (const Repeat& r : kRepeats) {
    const std::string once = EditFileBytes(r.file, texts);
    const std::string twice = EditFileBytes(once, texts);
    EXPECT_EQ(once, r.once) << r.name << ": got \"" << Shown(once) << "\"";
    EXPECT_EQ(twice, r.twice) << r.name << ": got \"" << Shown(twice) << "\"";
  }
}

// The file arrives in chunks; a CR LF, a lone CR or a Ctrl-Z on either side
// of a chunk's edge reads as it does in one piece.
TEST(LineEdit, ChunkEdgesDoNotChangeTheText) {
  const std::string file = std::string("a\r\nb\rc\r\r\nd\r") + "\x1a" + "\r\nz";
  const LineEditTexts texts{"c", "", "", "", "", nullptr};
  const std::string whole = EditFileBytes(file, texts);
  // Pins the uncut result first, so that the cuts are compared with a known answer. Key "c" drops
  // "c\r" and leaves the CR LF after it as a line of its own; Ctrl-Z hides the rest.
  ASSERT_EQ(whole, "a\r\nb\r\r\nd\r");
  // All pairs of cuts in 15 bytes, 136 in all, equal cuts and cuts at both ends included, so empty
  // chunks are fed too.
  for (size_t cut = 0; cut <= file.size(); ++cut) {
    for (size_t cut2 = cut; cut2 <= file.size(); ++cut2) {
      setupaid::LineList list;
      bool more = setupaid::AppendFileBytes(list, file.data(), cut);
      // A false answer means that no more bytes are wanted, and the chunks that remain are then
      // left out.
      if (more) more = setupaid::AppendFileBytes(list, file.data() + cut, cut2 - cut);
      if (more) setupaid::AppendFileBytes(list, file.data() + cut2, file.size() - cut2);
      // Called in every case, also when the text ended early, and before the list is written out.
      setupaid::EndFileBytes(list);
      std::string got;
      setupaid::WriteLineEdit(
          list, texts,
          [](void* context, const char* bytes, size_t count) {
            static_cast<std::string*>(context)->append(bytes, count);
            return true;
          },
          &got);
      EXPECT_EQ(got, whole) << "cut at " << cut << " and " << cut2 << ": got \"" << Shown(got)
                            << "\"";
    }
  }
}

TEST(LineEdit, LowerAsciiFoldsOnlyAToZ) {
  // An array, since the text is changed in place. The signs are the direct neighbours of A, Z, a
  // and z, which catches a range that is one too wide; 0xC4 and 0xE4 differ by 0x20 just as ASCII
  // letters do.
  char text[] = "AZaz@[`{\xC4\xE4 Mixed";
  setupaid::LowerAscii(text);
  EXPECT_STREQ(text, "azaz@[`{\xC4\xE4 mixed");
  // Null must be accepted and do nothing; the cast picks the overload.
  setupaid::LowerAscii(static_cast<char*>(nullptr));
  // Units: only A to Z, not the fullwidth letters or the Latin-1 capitals.
  char16_t units[] = u"AZaz@[`{\u00C4\u00E4\uFF21\u0141 Mixed";
  // U+0141 has the low byte of "A", so a fold that looked at the low byte alone would change it.
  setupaid::LowerAscii(units);
  EXPECT_TRUE(std::u16string(units) == u"azaz@[`{\u00C4\u00E4\uFF21\u0141 mixed");
  setupaid::LowerAscii(static_cast<char16_t*>(nullptr));
}

}  // namespace
