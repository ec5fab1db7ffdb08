#include "textfile/value_extract.h"

#include <cstring>

namespace setupaid {

namespace {

constexpr char kMention[] = "mail.directory";
constexpr char kEndOfText = 26;  // Ctrl-Z

// Ends the piece in the line buffer and passes it on when it mentions the
// name; the first such piece ends the search.
void TestPiece(MailSearch& search) noexcept {
  search.line[search.length] = '\0';
  // A zero byte inside the piece hides the rest of it, here as in the
  // extraction.
  if (std::strstr(search.line, kMention)) {
    ExtractValue(search.line, search.length, search.valueBuffer);
    search.over = true;
  }
  search.length = 0;
}

}  // namespace

int ExtractValue(const char* line, size_t length, char* valueBuffer) noexcept {
  if (length == 0) return 0;
  const char* end = static_cast<const char*>(std::memchr(line, '\0', length));
  if (!end) end = line + length;
  const char* comma = static_cast<const char*>(std::memchr(line, ',', end - line));
  if (!comma) return 0;
  const char* quote = static_cast<const char*>(std::memchr(comma, '"', end - comma));
  if (!quote) return 0;
  int count = 0;
  for (const char* p = quote + 1; p < end && *p != '"'; ++p) {
    // The file writes each backslash twice: a pair stands for one, so a
    // share's four leading backslashes give two. A lone backslash is kept,
    // and it does not protect a double quote.
    if (*p == '\\' && p + 1 < end && p[1] == '\\') ++p;
    valueBuffer[count++] = *p;
    valueBuffer[count] = '\0';
  }
  return count;
}

bool FeedMailSearch(MailSearch& search, const char* bytes, size_t count) noexcept {
  for (size_t i = 0; i < count && !search.over; ++i) {
    const char c = bytes[i];
    if (c == '\r') continue;
    if (c == kEndOfText) {
      FinishMailSearch(search);
      break;
    }
    search.line[search.length++] = c;
    if (c == '\n' || search.length == kMailLineSize - 1) TestPiece(search);
  }
  return search.over;
}

void FinishMailSearch(MailSearch& search) noexcept {
  if (!search.over && search.length > 0) TestPiece(search);
  search.over = true;
}

}  // namespace setupaid
