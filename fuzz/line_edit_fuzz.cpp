// Fuzzes the line edit against a plain model of text-mode lines and the
// mode tables, in memory and streamed through blocks of any size. Input: a
// selector byte, then lineKey, lineCondition, fileCondition and newLine
// separated by zero bytes, then the file's bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "textfile/line_edit.h"

namespace {

const char* const kWords[] = {"exist", "notexist", "EXIST", "NotExist", "other", ""};

std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

bool Has(const std::string& line, const std::string& text) {
  return Lower(line).find(Lower(text)) != std::string::npos;
}

// Lines as text mode reads them: CR LF is one LF, a CR without LF ends a line
// of its own, Ctrl-Z ends the text.
std::vector<std::string> ModelLines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::string line;
  for (size_t i = 0; i < bytes.size() && bytes[i] != 26; ++i) {
    const char c = bytes[i];
    if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    line += c;
    if (c == '\n' || c == '\r') {
      lines.push_back(line);
      line.clear();
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

std::string TextMode(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::string Model(const std::string& file, const std::string& key, const std::string& lineCond,
                  const std::string& lineWord, const std::string& fileCond,
                  const std::string& fileWord, const char* newLine, bool* dropped, bool* appended) {
  enum {
    kPlain,
    kLine,
    kFile
  } mode = !lineCond.empty() ? kLine : (!fileCond.empty() ? kFile : kPlain);
  const std::string word = Lower(mode == kLine ? lineWord : fileWord);
  const std::vector<std::string> lines = ModelLines(file);
  bool fileHasCondition = false;
  if (mode == kFile) {
    for (const std::string& l : lines) fileHasCondition |= Has(l, fileCond);
  }
  bool anyLineMatched = false;
  *dropped = *appended = false;
  std::string out;
  for (const std::string& l : lines) {
    const bool carriesKey = Has(l, key);
    const bool matched = carriesKey && Has(l, lineCond);
    anyLineMatched |= matched;
    bool drop;
    if (mode == kLine) {
      drop = word == "exist" ? matched : word == "notexist" ? carriesKey && !matched : carriesKey;
    } else if (mode == kFile) {
      drop = word == "exist"      ? fileHasCondition && Has(l, fileCond)
             : word == "notexist" ? false
                                  : Has(l, fileCond);
    } else {
      drop = carriesKey;
    }
    if (!drop) out += TextMode(l);
    *dropped |= drop;
  }
  if (newLine && *newLine) {
    bool tail;
    if (mode == kLine) {
      tail = word == "exist" ? anyLineMatched : word == "notexist" && !anyLineMatched;
    } else if (mode == kFile) {
      tail = word == "exist" ? fileHasCondition : word == "notexist" && !fileHasCondition;
    } else {
      tail = true;
    }
    if (tail) out += TextMode(newLine);
    *appended = tail;
  }
  return out;
}

struct Collect {
  std::string bytes;
};

bool Keep(void* context, const char* bytes, size_t count) {
  static_cast<Collect*>(context)->bytes.append(bytes, count);
  return true;
}

// A model of transcoding for the UTF-16 rules: ASCII stays, every other byte
// becomes a unit of its own above 0xFF, spread so that units whose low or
// high byte is a line end, a Ctrl-Z or a letter occur. On units so made the
// rules must give, unit for unit, what they give on the bytes.
char16_t Widened(unsigned char b) {
  return b < 0x80 ? b : static_cast<char16_t>(0x100 + (b - 0x80) * 0x1FF);
}

std::u16string Widen(const std::string& bytes) {
  std::u16string units;
  for (char c : bytes) units += Widened(static_cast<unsigned char>(c));
  return units;
}

std::string UnitBytes(const std::u16string& units) {
  return std::string(reinterpret_cast<const char*>(units.data()), units.size() * 2);
}

// A Unicode caller's texts: each byte picks a character, ASCII as it is,
// others from a set that has two-, three- and four-byte UTF-8 forms and
// units whose bytes look like line ends, Ctrl-Z or letters.
char32_t Picked(unsigned char b) {
  static const char32_t kOthers[] = {0xE9,   0xC9,   0x141,  0x10A,  0x20A,   0x41A,   0x65E5,
                                     0x672C, 0xFF21, 0x2028, 0xFEFF, 0x1F600, 0x10FFFF};
  return b < 0x80 ? b : kOthers[b % (sizeof kOthers / sizeof kOthers[0])];
}

void AppendUtf8(char32_t c, std::string* out) {
  if (c < 0x80) {
    *out += static_cast<char>(c);
  } else if (c < 0x800) {
    *out += static_cast<char>(0xC0 | (c >> 6));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out += static_cast<char>(0xE0 | (c >> 12));
    *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (c >> 18));
    *out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

void AppendUtf16(char32_t c, std::u16string* out) {
  if (c < 0x10000) {
    *out += static_cast<char16_t>(c);
  } else {
    *out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
    *out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
  }
}

// The same text in both of a Unicode caller's encodings.
struct Unicode {
  std::string utf8;
  std::u16string utf16;
};

Unicode Pick(const std::string& bytes) {
  Unicode text;
  for (char b : bytes) {
    const char32_t c = Picked(static_cast<unsigned char>(b));
    AppendUtf8(c, &text.utf8);
    AppendUtf16(c, &text.utf16);
  }
  return text;
}

// The file, handed out at most `chunk` bytes a read.
struct Source {
  const std::string* bytes;
  size_t chunk;
};

bool Read(void* context, uint64_t offset, char* to, size_t count, size_t* got) {
  const Source* source = static_cast<Source*>(context);
  const std::string& bytes = *source->bytes;
  if (offset > bytes.size()) std::abort();  // the edit never reads past what it saw end
  const size_t at = static_cast<size_t>(offset);
  *got = std::min({count, source->chunk, bytes.size() - at});
  std::memcpy(to, bytes.data() + at, *got);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t selector = data[0];
  std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string texts[4];
  for (std::string& t : texts) {
    const size_t zero = rest.find('\0');
    if (zero == std::string::npos) break;
    t = rest.substr(0, zero);
    rest.erase(0, zero + 1);
  }
  const std::string& file = rest;
  const char* lineWord = kWords[(selector & 7) % 6];
  const char* fileWord = kWords[((selector >> 3) & 7) % 6];
  const char* newLine = (selector & 0x40) ? nullptr : texts[3].c_str();

  setupaid::LineEditTexts edit;
  edit.lineKey = texts[0].c_str();
  edit.lineCondition = texts[1].c_str();
  edit.lineConditionMode = lineWord;
  edit.fileCondition = texts[2].c_str();
  edit.fileConditionMode = fileWord;
  edit.newLine = newLine;

  const std::string whole = setupaid::EditFileBytes(file, edit);
  bool dropped, appended;
  const std::string expected =
      Model(file, texts[0], texts[1], lineWord, texts[2], fileWord, newLine, &dropped, &appended);
  if (whole != expected) std::abort();

  // The same file fed in chunks of every size the selector picks, as the
  // file layer reads it, gives the same bytes.
  const size_t chunk = 1 + (selector >> 7) * 2 + (size % 7);
  setupaid::LineList list;
  for (size_t at = 0; at < file.size(); at += chunk) {
    if (!setupaid::AppendFileBytes(list, file.data() + at, std::min(chunk, file.size() - at)))
      break;
  }
  setupaid::EndFileBytes(list);
  Collect streamed;
  if (!setupaid::WriteLineEdit(list, edit, Keep, &streamed)) std::abort();
  if (streamed.bytes != expected) std::abort();

  // Streamed: blocks from a few bytes (so that lines run past a block and are
  // read again) to one larger than any input, reads of any size, either scan. The bytes
  // are the rules' in memory, and the outcome says what was done.
  uint32_t hash = 2166136261u;
  for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
  const struct {
    size_t blockBytes, chunk;
    bool vectorScan;
  } ways[] = {{1 + hash % 48, 1 + (hash >> 8) % 23, ((hash >> 16) & 1) != 0},
              {64 * 1024, SIZE_MAX, true}};
  for (const auto& way : ways) {
    Source source{&file, way.chunk};
    setupaid::StreamOptions options;
    options.blockBytes = way.blockBytes;
    options.vectorScan = way.vectorScan;
    Collect out;
    setupaid::LineEditOutcome outcome;
    if (setupaid::StreamLineEdit(Read, &source, edit, Keep, &out, &outcome, options) !=
        setupaid::StreamResult::kDone) {
      std::abort();
    }
    if (out.bytes != expected) std::abort();
    if (outcome.dropped != dropped || outcome.appended != appended) std::abort();
    if (outcome.unchanged != (!dropped && !appended && out.bytes == file)) std::abort();
  }

  // The same edit on the file as UTF-16 units, read a few bytes at a time
  // (splitting units), with a piece of a unit after it now and then, which is
  // not text.
  std::u16string units[4];
  for (int i = 0; i < 3; ++i) units[i] = Widen(texts[i]);
  if (newLine) units[3] = Widen(newLine);
  const setupaid::LineEditTexts16 edit16{units[0].c_str(), units[1].c_str(),
                                         lineWord,         units[2].c_str(),
                                         fileWord,         newLine ? units[3].c_str() : nullptr};
  const std::string file16 = UnitBytes(Widen(file)) + std::string((hash >> 24) & 1, '\n');
  Source source16{&file16, 1 + (hash >> 12) % 9};
  setupaid::StreamOptions options16;
  options16.blockBytes = 2 + hash % 96;
  Collect out16;
  setupaid::LineEditOutcome outcome16;
  if (setupaid::StreamLineEdit16(Read, &source16, edit16, Keep, &out16, &outcome16, options16) !=
      setupaid::StreamResult::kDone) {
    std::abort();
  }
  if (out16.bytes != UnitBytes(Widen(expected))) std::abort();
  if (outcome16.dropped != dropped || outcome16.appended != appended) std::abort();

  // A Unicode caller edits a UTF-8 file with its texts in UTF-8, and a
  // UTF-16 file with them in units: for one text, both edits give the same
  // text, since UTF-8 never matches inside a character and A to Z folding
  // touches no byte of a longer form.
  Unicode picked[4];
  for (int i = 0; i < 4; ++i) picked[i] = Pick(texts[i]);
  const Unicode pickedFile = Pick(file);
  const setupaid::LineEditTexts edit8{picked[0].utf8.c_str(),
                                      picked[1].utf8.c_str(),
                                      lineWord,
                                      picked[2].utf8.c_str(),
                                      fileWord,
                                      newLine ? picked[3].utf8.c_str() : nullptr};
  const setupaid::LineEditTexts16 editUnits{picked[0].utf16.c_str(),
                                            picked[1].utf16.c_str(),
                                            lineWord,
                                            picked[2].utf16.c_str(),
                                            fileWord,
                                            newLine ? picked[3].utf16.c_str() : nullptr};
  Source source8{&pickedFile.utf8, 1 + (hash >> 4) % 11};
  Collect out8;
  setupaid::LineEditOutcome outcome8;
  setupaid::StreamOptions options8;
  options8.blockBytes = 1 + (hash >> 20) % 64;
  if (setupaid::StreamLineEdit(Read, &source8, edit8, Keep, &out8, &outcome8, options8) !=
      setupaid::StreamResult::kDone) {
    std::abort();
  }
  const std::string fileUnits = UnitBytes(pickedFile.utf16);
  Source sourceUnits{&fileUnits, SIZE_MAX};
  Collect outUnits;
  setupaid::LineEditOutcome outcomeUnits;
  // A block larger than any input, but not the usual 4 MB, which would cost
  // every run a fresh mapping.
  setupaid::StreamOptions optionsUnits;
  optionsUnits.blockBytes = 64 * 1024;
  if (setupaid::StreamLineEdit16(Read, &sourceUnits, editUnits, Keep, &outUnits, &outcomeUnits,
                                 optionsUnits) != setupaid::StreamResult::kDone) {
    std::abort();
  }
  // Back from units to UTF-8: every unit came from a whole character.
  std::string unitsAsUtf8;
  const std::string& u = outUnits.bytes;
  for (size_t i = 0; i + 1 < u.size(); i += 2) {
    char32_t c = static_cast<unsigned char>(u[i]) | (static_cast<unsigned char>(u[i + 1]) << 8);
    if (c >= 0xD800 && c < 0xDC00 && i + 3 < u.size()) {
      const char32_t low =
          static_cast<unsigned char>(u[i + 2]) | (static_cast<unsigned char>(u[i + 3]) << 8);
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    }
    AppendUtf8(c, &unitsAsUtf8);
  }
  if (out8.bytes != unitsAsUtf8) std::abort();
  if (outcome8.dropped != outcomeUnits.dropped || outcome8.appended != outcomeUnits.appended) {
    std::abort();
  }
  return 0;
}
