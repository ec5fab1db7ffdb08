// Reading a quoted preference value back out of a preferences file: the
// value rule of ExtractPath and the piece-by-piece search of GetMailPath.
// Plain C++ over bytes; no Windows header.
#ifndef SETUPAID_VALUE_EXTRACT_H
#define SETUPAID_VALUE_EXTRACT_H

#include <cstddef>

namespace setupaid {

// Copies the double-quoted value after the first comma of line[0, length),
// which ends early at a zero byte, into valueBuffer; each pair of
// backslashes becomes one. Returns the count copied, writing count + 1 bytes
// (the value and a zero byte), never more than length - 1; writes nothing
// when the count is 0.
int ExtractValue(const char* line, size_t length, char* valueBuffer) noexcept;
// The same over UTF-16 units (char16_t), counting units.
int ExtractValue(const char16_t* line, size_t length, char16_t* valueBuffer) noexcept;

// GetMailPath's line buffer size: a piece holds at most 4095 characters.
constexpr size_t kMailLineSize = 4096;

// The search of a preferences file for its first "mail.directory" piece, fed
// the file's raw bytes in any chunks. Reads as text: CR bytes are dropped,
// Ctrl-Z ends the text, a piece stops after LF or at 4095 characters.
struct MailSearch {
  char* line;         // kMailLineSize bytes, the caller's
  char* valueBuffer;  // receives the value; at most 4094 bytes written
  size_t length = 0;  // characters of the piece being read
  bool over = false;  // a piece matched, or the text ended
};

// Reads the next raw bytes of the file. Returns true once the search is
// over; then feed nothing more.
bool FeedMailSearch(MailSearch& search, const char* bytes, size_t count) noexcept;

// At the end of the file: tests the last piece, one without a line feed.
void FinishMailSearch(MailSearch& search) noexcept;

}  // namespace setupaid

#endif  // SETUPAID_VALUE_EXTRACT_H
