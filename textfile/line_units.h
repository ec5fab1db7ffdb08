// The pieces of the line rules that work unit by unit: folding A to Z, the
// mode words, and writing in text mode. Shared by the rules on a text held in
// memory and by the streaming rewrite. Unit is char for a file of bytes.
#ifndef SETUPAID_LINE_UNITS_H
#define SETUPAID_LINE_UNITS_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "buffers/byte_buffer.h"
#include "textfile/line_edit.h"

namespace setupaid {

template <typename Unit>
constexpr Unit kLf = Unit(10);
template <typename Unit>
constexpr Unit kCr = Unit(13);
template <typename Unit>
constexpr Unit kCtrlZ = Unit(26);

template <typename Unit>
Unit LowerUnit(Unit unit) {
  using Unsigned = std::make_unsigned_t<Unit>;
  const Unsigned u = static_cast<Unsigned>(unit);
  return static_cast<Unit>(static_cast<Unsigned>(u - Unsigned('A')) < 26u ? u | 0x20 : u);
}

// Eight bytes lower-cased at once: in each byte below 0x80, bit 7 of
// (b + 0x3F) and of (b + 0x25) differ exactly for A to Z, and no sum carries
// into the next byte.
inline uint64_t LowerWord(uint64_t word) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  const uint64_t low = word & ~kHigh;
  const uint64_t atLeastA = low + (0x80 - 'A') * kOnes;
  const uint64_t aboveZ = low + (0x7F - 'Z') * kOnes;
  return word | (((atLeastA ^ aboveZ) & ~word & kHigh) >> 2);
}

// Lower-cases count bytes from `from` into `to`, eight at a time.
inline void LowerBytes(const char* from, size_t count, char* to) {
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    uint64_t word;
    std::memcpy(&word, from + i, 8);
    word = LowerWord(word);
    std::memcpy(to + i, &word, 8);
  }
  for (; i < count; ++i) to[i] = LowerUnit(from[i]);
}

// The first c in [from, end), or null, eight bytes at a time: a byte of
// word ^ pattern is zero exactly where c is. (Some runtimes' memchr goes a
// byte at a time.)
inline const char* FindByte(const char* from, const char* end, char c) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  const uint64_t pattern = kOnes * static_cast<unsigned char>(c);
  for (; end - from >= 8; from += 8) {
    uint64_t word;
    std::memcpy(&word, from, 8);
    const uint64_t x = word ^ pattern;
    if ((x - kOnes) & ~x & kHigh) break;
  }
  for (; from < end; ++from) {
    if (*from == c) return from;
  }
  return nullptr;
}

enum class Word { kExist, kNotExist, kOther };

// Whether text, lower-cased, is the lower-case word.
inline bool IsWord(const char* text, const char* word) {
  for (; *text && *word; ++text, ++word) {
    if (LowerUnit(*text) != *word) return false;
  }
  return *text == '\0' && *word == '\0';
}

inline Word ReadWord(const char* word) {
  if (!word) return Word::kOther;
  if (IsWord(word, "exist")) return Word::kExist;
  if (IsWord(word, "notexist")) return Word::kNotExist;
  return Word::kOther;
}

// Output on its way to a sink: short runs gather in a buffer of fixed size,
// long ones go on directly, so nothing is held twice.
template <typename Unit>
struct Output {
  ByteSink sink = nullptr;
  void* context = nullptr;
  ByteBuffer buffer;    // fewer than capacity units
  size_t capacity = 0;  // in units
  size_t direct = 0;    // runs of this many units or more skip the buffer

  // Returns false when no memory is left for the buffer.
  bool Start(ByteSink to, void* toContext, size_t units, size_t directUnits) {
    sink = to;
    context = toContext;
    capacity = units;
    direct = directUnits;
    return buffer.reserve(units * sizeof(Unit));
  }

  bool Flush() {
    if (buffer.empty()) return true;
    const bool kept = sink(context, buffer.data(), buffer.size());
    buffer.clear();
    return kept;
  }

  bool Emit(const Unit* units, size_t count) {
    if (count == 0) return true;
    if (count >= direct) {
      return Flush() && sink(context, reinterpret_cast<const char*>(units), count * sizeof(Unit));
    }
    if (buffer.size() / sizeof(Unit) + count > capacity && !Flush()) return false;
    return buffer.append(reinterpret_cast<const char*>(units), count * sizeof(Unit));
  }
};

// Text-mode writing of text that is not the file's (newLine): each LF comes
// out as CR LF, every other unit as it is.
template <typename Unit>
bool EmitText(Output<Unit>& out, const Unit* text, size_t count) {
  static constexpr Unit kCrLf[] = {kCr<Unit>, kLf<Unit>};
  for (const Unit* const end = text + count; text < end;) {
    const Unit* lf = text;
    while (lf < end && *lf != kLf<Unit>) ++lf;
    if (!out.Emit(text, lf - text)) return false;
    if (lf == end) break;
    if (!out.Emit(kCrLf, 2)) return false;
    text = lf + 1;
  }
  return true;
}

// The line ends of the lines an edit wrote from the file.
struct LineEndCounts {
  uint64_t lf = 0;    // bare LF
  uint64_t crLf = 0;  // CR LF
};

// Writes whole lines of the file as text mode reads and writes them, from a
// line's start: a CR LF comes back as it was, a bare LF as CR LF (noting it in
// *bareLf), any other unit as it is. findLf(from, end) finds the next LF.
// Counts the LFs in *ends when it is given.
template <typename Unit, typename FindLf>
bool EmitLines(Output<Unit>& out, const Unit* from, const Unit* end, FindLf findLf, bool* bareLf,
               LineEndCounts* ends = nullptr) {
  static constexpr Unit kCrLf[] = {kCr<Unit>, kLf<Unit>};
  LineEndCounts counts;
  for (const Unit* p = from; p < end;) {
    const Unit* lf = findLf(p, end);
    if (!lf) break;
    ++counts.crLf;
    // A line never starts with the LF of a CR LF, so an LF first in the run
    // is bare.
    if (lf == from || lf[-1] != kCr<Unit>) {
      if (!out.Emit(from, lf - from) || !out.Emit(kCrLf, 2)) return false;
      *bareLf = true;
      ++counts.lf;
      from = lf + 1;
    }
    p = lf + 1;
  }
  if (ends) {
    ends->lf += counts.lf;
    ends->crLf += counts.crLf - counts.lf;
  }
  return out.Emit(from, end - from);
}

}  // namespace setupaid

#endif  // SETUPAID_LINE_UNITS_H
