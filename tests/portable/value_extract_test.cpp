// The value rule and the piece reading of the mail directory search, on bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "tests/portable/value_extract_cases.h"
#include "textfile/value_extract.h"

namespace {

// The shared checker calls with a line and a buffer only, so the lambda adds the length. strlen is
// enough because no line in the table contains a zero byte.
TEST(ExtractValue, Cases) {
  for (const setupaid_cases::ExtractCase& c : setupaid_cases::kExtractCases) {
    setupaid_cases::CheckExtractCase(
        c,
        [](const char* line, char* buffer) {
          return setupaid::ExtractValue(line, std::strlen(line), buffer);
        },
        "ExtractValue");
  }
}

// The line has 12 bytes with a zero after ab, so the full length gives 2. Length 7 ends just after
// the a and gives 1, and the buffer still holds ab then, so the terminator must be written anew.
TEST(ExtractValue, StopsAtLengthAndAtAZeroByte) {
  const std::string line("\"p\", \"ab\0cd\"", 12);
  char buffer[16] = {};
  EXPECT_EQ(setupaid::ExtractValue(line.data(), line.size(), buffer), 2);
  EXPECT_STREQ(buffer, "ab");
  EXPECT_EQ(setupaid::ExtractValue(line.data(), 7, buffer), 1);
  EXPECT_STREQ(buffer, "a");
}

// The search must not depend on how the file's bytes are split into reads.
std::string SearchInChunks(const std::string& text, size_t chunk) {
  // The search works on these two buffers, so they must outlive it. value starts as zeros and
  // reads as empty when nothing is found.
  char line[setupaid::kMailLineSize] = {};
  char value[setupaid::kMailLineSize] = {};
  setupaid::MailSearch search{line, value};
  bool over = false;
  for (size_t at = 0; at < text.size() && !over; at += chunk) {
    // After a true result no further piece is fed and the finish is skipped. Otherwise
    // FinishMailSearch has to deal with a last line that lacks a line feed.
    over = setupaid::FeedMailSearch(search, text.data() + at, std::min(chunk, text.size() - at));
  }
  if (!over) setupaid::FinishMailSearch(search);
  return value;
}

TEST(MailSearch, SameResultForAnySplitOfTheFile) {
  // The mention covers offsets 4090 to 4103, so a piece ending near 4096 cuts it in two. The case
  // expects it to be missed and the next line to supply the value.
  const std::string longLine = std::string(4090, 'a') + "mail.directory, \"C:\\\\Split\"\n";
  const struct {
    const char* name;
    std::string text;
    std::string value;
  } cases[] = {
      {"CR LF file", "a\r\n\"mail.directory\", \"C:\\\\Mail\"\r\n", "C:\\Mail"},
      {"last line without line feed", "a\n\"mail.directory\", \"D:\\\\x\"", "D:\\x"},
      {"Ctrl-Z ends the text", "a\n\x1a\"mail.directory\", \"x\"\n", ""},
      {"text before Ctrl-Z is tested", "\"mail.directory\", \"yz\x1a\"\n", "yz"},
      {"mention split across pieces", longLine + "\"mail.directory\", \"late\"\n", "late"},
  };
  for (const auto& c : cases) {
    for (size_t chunk : {size_t{1}, size_t{7}, size_t{4096}, c.text.size()}) {
      EXPECT_EQ(SearchInChunks(c.text, chunk), c.value) << c.name << ", reads of " << chunk;
    }
  }
}

}  // namespace
