/*
 * Builds trace lines as UTF-8 bytes in a ByteBuffer that the caller owns; the functions keep no
 * state of their own. A line starts with BeginTraceLine, which empties the buffer, takes its
 * fields in call order and is closed by EndTraceLine. Text from outside is decoded to single
 * characters and then escaped, while words, names and the source go in as given. Each step returns
 * false as soon as an append fails and leaves the part already written, so the caller must then
 * drop the line.
 */
#include "trace/trace_format.h"

namespace setupaid {
namespace {

// Out of line, like the digits below: the trace's code stays small, and it
// costs nothing while the trace is off.
[[gnu::noinline]] bool Append(ByteBuffer& line, std::string_view bytes) {
  return line.append(bytes.data(), bytes.size());
}

// The digits of value in base 10 or 16, at least `least` of them.
[[gnu::noinline]] bool AppendDigits(ByteBuffer& line, unsigned long long value, unsigned base,
                                    unsigned least) {
  static const char kDigits[] = "0123456789ABCDEF";
  // Room for the longest case: a 64-bit value takes up to 20 decimal digits or 16 hex ones.
  // `least` must not pass 24.
  char text[24];
  unsigned count = 0;
  do {
    // Digits come lowest first, so they fill the buffer from its end backwards. The loop runs at
    // least once, so 0 still gives a digit; 7 with least 2 gives "07".
    text[sizeof text - ++count] = kDigits[value % base];
    value /= base;
  } while (value || count < least);
  return line.append(text + sizeof text - count, count);
}

bool AppendHexByte(ByteBuffer& line, unsigned byte) {
  return Append(line, "\\x") && AppendDigits(line, byte, 16, 2);
}

// One character, escaped so that the line stays one line and quotes stay
// balanced.
bool AppendCharacter(ByteBuffer& line, uint32_t c) {
  switch (c) {
    case '"':
      return Append(line, "\\\"");
    // Doubling the backslash keeps a text that really holds \x1B apart from the escape made for
    // the byte 1B.
    case '\\':
      return Append(line, "\\\\");
    case '\r':
      return Append(line, "\\r");
    case '\n':
      return Append(line, "\\n");
    case '\t':
      return Append(line, "\\t");
    default:
      break;
  }
  if (c < 0x20 || c == 0x7F) return AppendHexByte(line, c);
  char utf8[4];
  size_t count = 0;
  if (c < 0x80) {
    utf8[count++] = static_cast<char>(c);
  } else if (c < 0x800) {
    utf8[count++] = static_cast<char>(0xC0 | (c >> 6));
    utf8[count++] = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    utf8[count++] = static_cast<char>(0xE0 | (c >> 12));
    utf8[count++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    utf8[count++] = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    utf8[count++] = static_cast<char>(0xF0 | (c >> 18));
    utf8[count++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    utf8[count++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    utf8[count++] = static_cast<char>(0x80 | (c & 0x3F));
  }
  return line.append(utf8, count);
}

bool IsHigh(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLow(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// The character at text (advancing it); a lone surrogate reads as U+FFFD.
uint32_t NextCharacter(const char16_t*& text) {
  // Callers check for the terminator first, because this steps past whatever unit it reads.
  const char16_t u = *text++;
  // After a high surrogate at the very end, *text is the NUL, which is not a low one, so the read
  // stays inside the string.
  if (IsHigh(u) && IsLow(*text)) {
    // Each half gives ten bits: D83D DE00 becomes 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    return 0x10000 + ((static_cast<uint32_t>(u) - 0xD800) << 10) + (*text++ - 0xDC00);
  }
  if (IsHigh(u) || IsLow(u)) return 0xFFFD;
  return u;
}

// The length of the UTF-8 sequence at text (1 to 4), or 0 when it is not
// one; *c gets its character.
size_t Utf8Sequence(const unsigned char* text, uint32_t* c) {
  const unsigned b = text[0];
  size_t length = 0;
  uint32_t value = 0;
  uint32_t least = 0;
  if (b < 0x80) {
    *c = b;
    return 1;
  } else if (b >= 0xC2 && b <= 0xDF) {
    length = 2, value = b & 0x1F, least = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    length = 3, value = b & 0x0F, least = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4, value = b & 0x07, least = 0x10000;
  } else {
    return 0;
  }
  for (size_t i = 1; i < length; ++i) {
    // The NUL fails this test too, so a sequence cut off by the end of the text is refused before
    // anything past it is read.
    if ((text[i] & 0xC0) != 0x80) return 0;
    value = (value << 6) | (text[i] & 0x3F);
  }
  // Refuses overlong forms (E0 80 80 gives 0, below 0x800), values past the last character (F4 90
  // 80 80 gives 0x110000) and encoded surrogates.
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *c = value;
  return length;
}

bool AppendName(ByteBuffer& line, std::string_view name) {
  return Append(line, " ") && Append(line, name) && Append(line, "=");
}

// The number is the length of the whole text, not of the part left out.
bool AppendCut(ByteBuffer& line, size_t characters) {
  return Append(line, "... (") && AppendDigits(line, characters, 10, 1) && Append(line, " chars)");
}

}  // namespace

size_t TraceCharacters(const char16_t* text) {
  size_t count = 0;
  if (!text) return 0;
  while (*text) {
    NextCharacter(text);
    ++count;
  }
  return count;
}

bool BeginTraceLine(ByteBuffer& line, const TraceStamp& s, std::string_view source) {
  // Each field's value, its least digits and the text after it.
  struct Field {
    unsigned long value;
    unsigned digits;
    const char* after;
  };
  const Field fields[] = {{s.year, 4, "-"},
                          {s.month, 2, "-"},
                          {s.day, 2, "T"},
                          {s.hour, 2, ":"},
                          {s.minute, 2, ":"},
                          {s.second, 2, "."},
                          {s.millisecond, 3, "Z pid="},
                          {s.processId, 1, " tid="},
                          {s.threadId, 1, " "}};
  // One buffer serves all the lines of a call, so the previous line has to go first.
  line.clear();
  for (const Field& field : fields) {
    if (!AppendDigits(line, field.value, 10, field.digits) || !Append(line, field.after)) {
      return false;
    }
  }
  return Append(line, source) && Append(line, ":");
}

// The word is neither quoted nor escaped, so it must not hold a line break.
bool AppendTraceWord(ByteBuffer& line, std::string_view word) {
  return Append(line, " ") && Append(line, word);
}

bool AppendTraceText(ByteBuffer& line, std::string_view name, const char16_t* text, bool whole) {
  if (!AppendName(line, name)) return false;
  if (!text) return Append(line, "null");
  if (!Append(line, "\"")) return false;
  size_t written = 0;
  const char16_t* p = text;
  while (*p && (whole || written < kTraceTextCut)) {
    if (!AppendCharacter(line, NextCharacter(p))) return false;
    ++written;
  }
  if (!Append(line, "\"")) return false;
  // A text of exactly kTraceTextCut characters has p at its NUL here and gets no cut mark.
  if (!*p) return true;
  return AppendCut(line, written + TraceCharacters(p));
}

bool AppendTraceUtf8(ByteBuffer& line, std::string_view name, const char* text, bool whole) {
  if (!AppendName(line, name)) return false;
  if (!text) return Append(line, "null");
  if (!Append(line, "\"")) return false;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  size_t written = 0;
  size_t characters = 0;
  while (*p) {
    uint32_t c = 0;
    size_t length = Utf8Sequence(p, &c);
    const bool valid = length != 0;
    // A bad byte is consumed alone and shown as \xNN; decoding resumes at the next byte, so one
    // error does not swallow valid text after it.
    if (!valid) length = 1;
    if (whole || characters < kTraceTextCut) {
      if (!(valid ? AppendCharacter(line, c) : AppendHexByte(line, *p))) return false;
      ++written;
    }
    // Counting goes on past the cut, since the mark needs the full length.
    ++characters;
    p += length;
  }
  if (!Append(line, "\"")) return false;
  return characters == written || AppendCut(line, characters);
}

bool AppendTraceNumber(ByteBuffer& line, std::string_view name, long long value) {
  // Negating as unsigned keeps the lowest long long right, whose magnitude does not fit the signed
  // type.
  const unsigned long long magnitude = value < 0 ? 0 - static_cast<unsigned long long>(value)
                                                 : static_cast<unsigned long long>(value);
  return AppendName(line, name) && (value >= 0 || Append(line, "-")) &&
         AppendDigits(line, magnitude, 10, 1);
}

bool AppendTraceHex(ByteBuffer& line, std::string_view name, unsigned long long value) {
  return AppendName(line, name) && Append(line, "0x") && AppendDigits(line, value, 16, 8);
}

// The remainder is padded to three digits: 1005 gives "1.005ms", where unpadded digits would read
// 1.5.
bool AppendTraceDuration(ByteBuffer& line, std::string_view name, unsigned long long micros) {
  return AppendName(line, name) && AppendDigits(line, micros / 1000, 10, 1) && Append(line, ".") &&
         AppendDigits(line, micros % 1000, 10, 3) && Append(line, "ms");
}

// Exactly two bytes: SendToDebugger takes that many off the end before adding its own LF.
bool EndTraceLine(ByteBuffer& line) { return Append(line, "\r\n"); }

}  // namespace setupaid
