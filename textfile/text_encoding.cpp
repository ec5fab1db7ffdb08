/*
 * Maps a file's leading bytes to an encoding and its mark's length by comparing them with fixed
 * patterns.
 */
#include "textfile/text_encoding.h"

#include <cstring>

namespace setupaid {

TextMark ReadTextMark(const char* head, size_t count) {
  const auto startsWith = [&](const char* mark, size_t length) {
    // Testing count first keeps memcmp from reading past a short or empty head.
    return count >= length && std::memcmp(head, mark, length) == 0;
  };
  // UTF-32LE's mark starts with UTF-16LE's, so it is tested first.
  if (startsWith("\xFF\xFE\0\0", 4) || startsWith("\0\0\xFE\xFF", 4) || startsWith("\xFE\xFF", 2)) {
    // The length is 0 here even though a mark was found.
    return {TextEncoding::kUnsupported, 0};
  }
  if (startsWith("\xFF\xFE", 2)) return {TextEncoding::kUtf16Le, 2};
  if (startsWith("\xEF\xBB\xBF", 3)) return {TextEncoding::kUtf8, 3};
  return {TextEncoding::kBytes, 0};
}

}  // namespace setupaid
