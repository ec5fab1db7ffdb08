// The scans of the streamed edit: where a lowered text can stand in a line,
// and the searches for a unit, a line end and a text, folded A to Z, over
// bytes or UTF-16 units, sixteen bytes at a time with SSE2 where the
// processor has it. Portable rules; no Windows header.
#ifndef SETUPAID_LINE_SCAN_H
#define SETUPAID_LINE_SCAN_H

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "textfile/line_units.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#include <emmintrin.h>
#define SETUPAID_SSE2 1
#define SETUPAID_TARGET_SSE2 __attribute__((target("sse2")))
#endif

namespace setupaid {

// Where a lowered text can be found in a line as text mode reads it (a CR LF
// end reads as LF, so a CR is only ever a line's last unit, and so is an LF).
enum class Fit {
  kEveryLine,  // the empty text
  kNoLine,     // a line end that is not the text's last unit
  kInside,     // no line end: anywhere in the line
  kBeforeLf,   // body then LF: a line ending in LF or CR LF whose body ends with body
  kBeforeCr,   // body then CR: a line ending in a lone CR whose body ends with body
};

template <typename Unit>
struct Pattern {
  Fit fit = Fit::kNoLine;
  const Unit* body = nullptr;  // lowered, without the final line end of kBefore*
  size_t length = 0;           // of body
  size_t textLength = 0;       // of the whole text
  Unit firstUpper = 0, lastUpper = 0;
};

template <typename Unit>
Unit UpperUnit(Unit lowered) {
  using Unsigned = std::make_unsigned_t<Unit>;
  const Unsigned u = static_cast<Unsigned>(lowered);
  return static_cast<Unit>(static_cast<Unsigned>(u - Unsigned('a')) < 26u ? u & ~0x20u : u);
}

template <typename Unit>
Pattern<Unit> MakePattern(const Unit* lowered, size_t length) {
  Pattern<Unit> p;
  p.body = lowered;
  p.textLength = length;
  size_t ends = 0;
  for (size_t i = 0; i < length; ++i) ends += lowered[i] == kLf<Unit> || lowered[i] == kCr<Unit>;
  if (length == 0) {
    p.fit = Fit::kEveryLine;
  } else if (ends == 0) {
    p.fit = Fit::kInside;
    p.length = length;
  } else if (ends == 1 && lowered[length - 1] == kLf<Unit>) {
    p.fit = Fit::kBeforeLf;
    p.length = length - 1;
  } else if (ends == 1 && lowered[length - 1] == kCr<Unit>) {
    p.fit = Fit::kBeforeCr;
    p.length = length - 1;
  }
  if (p.length > 0) {
    p.firstUpper = UpperUnit(p.body[0]);
    p.lastUpper = UpperUnit(p.body[p.length - 1]);
  }
  return p;
}

// Whether the count units at at, folded, are the lowered body.
template <typename Unit>
bool FoldedEqual(const Unit* at, const Unit* body, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (LowerUnit(at[i]) != body[i]) return false;
  }
  return true;
}

inline bool FoldedEqual(const char* at, const char* body, size_t count) {
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    uint64_t word, want;
    std::memcpy(&word, at + i, 8);
    std::memcpy(&want, body + i, 8);
    if (LowerWord(word) != want) return false;
  }
  for (; i < count; ++i) {
    if (LowerUnit(at[i]) != body[i]) return false;
  }
  return true;
}

template <typename Unit>
bool IsLineEndUnit(Unit u) {
  return u == kLf<Unit> || u == kCr<Unit>;
}

// The first u in [from, to), or null.
template <typename Unit>
const Unit* FindUnitPortable(const Unit* from, const Unit* to, Unit u) {
  if constexpr (sizeof(Unit) == 1) {
    return FindByte(from, to, u);
  } else {
    for (; from < to; ++from) {
      if (*from == u) return from;
    }
    return nullptr;
  }
}

// The first CR or LF in [from, to), or null.
template <typename Unit>
const Unit* FindLineEndPortable(const Unit* from, const Unit* to) {
  for (; from < to; ++from) {
    if (IsLineEndUnit(*from)) return from;
  }
  return nullptr;
}

// The last CR or LF in [from, to), or null.
template <typename Unit>
const Unit* FindLastLineEndPortable(const Unit* from, const Unit* to) {
  while (to > from) {
    if (IsLineEndUnit(*--to)) return to;
  }
  return nullptr;
}

// The first place in [from, to) where the pattern's body (length >= 1) is,
// folded. Candidates are filtered on the first and the last unit.
template <typename Unit>
const Unit* FindBodyPortable(const Pattern<Unit>& t, const Unit* from, const Unit* to) {
  const size_t n = t.length;
  if (static_cast<size_t>(to - from) < n) return nullptr;
  const Unit first = t.body[0], last = t.body[n - 1];
  for (const Unit* p = from; p <= to - n; ++p) {
    if ((p[0] == first || p[0] == t.firstUpper) && (p[n - 1] == last || p[n - 1] == t.lastUpper) &&
        FoldedEqual(p, t.body, n)) {
      return p;
    }
  }
  return nullptr;
}

#if SETUPAID_SSE2
// The same scans sixteen bytes at a time, over bytes or UTF-16 units. A
// comparison sets every byte of a unit that matches; the mask keeps one bit
// a unit (its first byte's), so a unit's index is its bit's over the unit's
// size.
SETUPAID_TARGET_SSE2 inline __m128i Equal(__m128i a, __m128i b, char) {
  return _mm_cmpeq_epi8(a, b);
}
SETUPAID_TARGET_SSE2 inline __m128i Equal(__m128i a, __m128i b, char16_t) {
  return _mm_cmpeq_epi16(a, b);
}
SETUPAID_TARGET_SSE2 inline __m128i Splat(char u) { return _mm_set1_epi8(u); }
SETUPAID_TARGET_SSE2 inline __m128i Splat(char16_t u) {
  return _mm_set1_epi16(static_cast<short>(u));
}

template <typename Unit>
constexpr ptrdiff_t kVectorUnits = 16 / sizeof(Unit);

template <typename Unit>
SETUPAID_TARGET_SSE2 inline unsigned UnitMask(__m128i equal) {
  const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(equal));
  return sizeof(Unit) == 1 ? mask : mask & 0x5555u;
}

template <typename Unit>
SETUPAID_TARGET_SSE2 inline __m128i Load(const Unit* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

template <typename Unit>
SETUPAID_TARGET_SSE2 const Unit* FindUnitSse2(const Unit* from, const Unit* to, Unit u) {
  const __m128i pattern = Splat(u);
  for (; to - from >= kVectorUnits<Unit>; from += kVectorUnits<Unit>) {
    if (const unsigned mask = UnitMask<Unit>(Equal(Load(from), pattern, Unit()))) {
      return from + __builtin_ctz(mask) / sizeof(Unit);
    }
  }
  return FindUnitPortable(from, to, u);
}

template <typename Unit>
SETUPAID_TARGET_SSE2 unsigned LineEndMask(const Unit* at) {
  const __m128i v = Load(at);
  return UnitMask<Unit>(
      _mm_or_si128(Equal(v, Splat(kLf<Unit>), Unit()), Equal(v, Splat(kCr<Unit>), Unit())));
}

template <typename Unit>
SETUPAID_TARGET_SSE2 const Unit* FindLineEndSse2(const Unit* from, const Unit* to) {
  for (; to - from >= kVectorUnits<Unit>; from += kVectorUnits<Unit>) {
    if (const unsigned mask = LineEndMask(from)) return from + __builtin_ctz(mask) / sizeof(Unit);
  }
  return FindLineEndPortable(from, to);
}

template <typename Unit>
SETUPAID_TARGET_SSE2 const Unit* FindLastLineEndSse2(const Unit* from, const Unit* to) {
  for (; to - from >= kVectorUnits<Unit>; to -= kVectorUnits<Unit>) {
    if (const unsigned mask = LineEndMask(to - kVectorUnits<Unit>)) {
      return to - kVectorUnits<Unit> + (31 - __builtin_clz(mask)) / sizeof(Unit);
    }
  }
  return FindLastLineEndPortable(from, to);
}

// A vector of start positions at a time: the first unit of the body at p,
// the last at p + n - 1, each in either case, before a full compare.
template <typename Unit>
SETUPAID_TARGET_SSE2 const Unit* FindBodySse2(const Pattern<Unit>& t, const Unit* from,
                                              const Unit* to) {
  const size_t n = t.length;
  if (static_cast<size_t>(to - from) < n) return nullptr;
  const Unit* const lastStart = to - n;
  const __m128i first = Splat(t.body[0]), firstUpper = Splat(t.firstUpper);
  const __m128i last = Splat(t.body[n - 1]), lastUpper = Splat(t.lastUpper);
  const Unit* p = from;
  for (; lastStart - p >= kVectorUnits<Unit> - 1; p += kVectorUnits<Unit>) {
    const __m128i a = Load(p);
    const __m128i b = Load(p + n - 1);
    const __m128i hits =
        _mm_and_si128(_mm_or_si128(Equal(a, first, Unit()), Equal(a, firstUpper, Unit())),
                      _mm_or_si128(Equal(b, last, Unit()), Equal(b, lastUpper, Unit())));
    for (unsigned mask = UnitMask<Unit>(hits); mask; mask &= mask - 1) {
      const Unit* at = p + __builtin_ctz(mask) / sizeof(Unit);
      if (FoldedEqual(at, t.body, n)) return at;
    }
  }
  return p <= lastStart ? FindBodyPortable(t, p, to) : nullptr;
}

// CPUID leaf 1 says it in bit 26 of EDX. (__builtin_cpu_supports would link
// the compiler's whole processor model, a few KB of the DLL.)
inline bool HasSse2() {
#if defined(__x86_64__)
  return true;
#else
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  return __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (edx & bit_SSE2);
#endif
}
#endif  // SETUPAID_SSE2

// The scans, in SSE2 where the edit may use it.
template <typename Unit>
const Unit* FindUnit(bool vector, const Unit* from, const Unit* to, Unit u) {
#if SETUPAID_SSE2
  if (vector) return FindUnitSse2(from, to, u);
#endif
  (void)vector;
  return FindUnitPortable(from, to, u);
}

template <typename Unit>
const Unit* FindLineEnd(bool vector, const Unit* from, const Unit* to) {
#if SETUPAID_SSE2
  if (vector) return FindLineEndSse2(from, to);
#endif
  (void)vector;
  return FindLineEndPortable(from, to);
}

template <typename Unit>
const Unit* FindLastLineEnd(bool vector, const Unit* from, const Unit* to) {
#if SETUPAID_SSE2
  if (vector) return FindLastLineEndSse2(from, to);
#endif
  (void)vector;
  return FindLastLineEndPortable(from, to);
}

template <typename Unit>
const Unit* FindBody(bool vector, const Pattern<Unit>& t, const Unit* from, const Unit* to) {
#if SETUPAID_SSE2
  if (vector) return FindBodySse2(t, from, to);
#endif
  (void)vector;
  return FindBodyPortable(t, from, to);
}

}  // namespace setupaid

#endif  // SETUPAID_LINE_SCAN_H
