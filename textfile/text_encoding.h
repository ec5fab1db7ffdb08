// What the first bytes of a text file say about its encoding: a byte order
// mark. Plain C++ over bytes; no Windows header.
#ifndef SETUPAID_TEXT_ENCODING_H
#define SETUPAID_TEXT_ENCODING_H

#include <cstddef>

namespace setupaid {

enum class TextEncoding {
  kBytes,       // no mark: single bytes in the ANSI code page, as ever
  kUtf8,        // EF BB BF
  kUtf16Le,     // FF FE
  kUnsupported  // FE FF (UTF-16BE), FF FE 00 00 or 00 00 FE FF (UTF-32)
};

struct TextMark {
  TextEncoding encoding = TextEncoding::kBytes;
  size_t length = 0;  // bytes of the mark, which no line includes
};

// The mark that the file's first count bytes (all of it, or at least 4)
// begin with.
TextMark ReadTextMark(const char* head, size_t count);

}  // namespace setupaid

#endif  // SETUPAID_TEXT_ENCODING_H
