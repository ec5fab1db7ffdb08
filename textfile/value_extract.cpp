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

namespace {

template <typename Unit>
const Unit* FindUnit(const Unit* from, const Unit* end, Unit unit) {
  for (; from < end; ++from) {
    if (*from == unit) return from;
  }
  return nullptr;
}

template <typename Unit>
int ExtractUnits(const Unit* line, size_t length, Unit* valueBuffer) noexcept {
  if (length == 0) return 0;
  const Unit* end = FindUnit(line, line + length, Unit(0));
  if (!end) end = line + length;
  const Unit* comma = FindUnit(line, end, Unit(','));
  if (!comma) return 0;
  const Unit* quote = FindUnit(comma, end, Unit('"'));
  if (!quote) return 0;
  int count = 0;
  for (const Unit* p = quote + 1; p < end && *p != Unit('"'); ++p) {
    // The file writes each backslash twice: a pair stands for one, so a
    // share's four leading backslashes give two. A lone backslash is kept,
    // and it does not protect a double quote.
    if (*p == Unit('\\') && p + 1 < end && p[1] == Unit('\\')) ++p;
    valueBuffer[count++] = *p;
    valueBuffer[count] = Unit(0);
  }
  return count;
}

}  // namespace

int ExtractValue(const char* line, size_t length, char* valueBuffer) noexcept {
  return ExtractUnits(line, length, valueBuffer);
}

int ExtractValue(const char16_t* line, size_t length, char16_t* valueBuffer) noexcept {
  return ExtractUnits(line, length, valueBuffer);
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
