// The byte order marks that decide how a text file is edited.
#include <gtest/gtest.h>

#include <string>

#include "textfile/text_encoding.h"

namespace {

using setupaid::TextEncoding;

// The UTF-32LE mark begins with the two bytes of the UTF-16LE mark, so the longer one has to be
// ruled out first; otherwise FF FE 00 00 would be edited as UTF-16LE. An unsupported mark reports
// length 0, as plain bytes do, so only encoding tells the two apart.
TEST(TextEncoding, MarksAtTheStart) {
  struct Case {
    const char* name;
    // A std::string, because some heads contain zero bytes. Those rows give the length explicitly,
    // as a bare literal would end at its first zero.
    std::string head;
    TextEncoding encoding;
    size_t length;
  };
  const Case kCases[] = {
      {"empty file", "", TextEncoding::kBytes, 0},
      {"plain text", "k=1\r\n", TextEncoding::kBytes, 0},
      {"UTF-8 mark", "\xEF\xBB\xBFk=1", TextEncoding::kUtf8, 3},
      {"UTF-8 mark alone", "\xEF\xBB\xBF", TextEncoding::kUtf8, 3},
      {"part of a UTF-8 mark", "\xEF\xBB", TextEncoding::kBytes, 0},
      {"UTF-16LE mark", std::string("\xFF\xFEk\0", 4), TextEncoding::kUtf16Le, 2},
      {"UTF-16LE mark alone", "\xFF\xFE", TextEncoding::kUtf16Le, 2},
      {"UTF-16LE mark and an odd byte", "\xFF\xFEk", TextEncoding::kUtf16Le, 2},
      {"UTF-16BE mark", std::string("\xFE\xFF\0k", 4), TextEncoding::kUnsupported, 0},
      {"UTF-32LE mark", std::string("\xFF\xFE\0\0", 4), TextEncoding::kUnsupported, 0},
      {"UTF-32BE mark", std::string("\0\0\xFE\xFF", 4), TextEncoding::kUnsupported, 0},
      {"a mark that is not at the start", "k\xFF\xFE", TextEncoding::kBytes, 0},
      {"Latin-1 text that begins like no mark", "\xFF\xFF", TextEncoding::kBytes, 0},
  };
  for (const Case& c : kCases) {
    const setupaid::TextMark mark = setupaid::ReadTextMark(c.head.data(), c.head.size());
    EXPECT_EQ(mark.encoding, c.encoding) << c.name;
    EXPECT_EQ(mark.length, c.length) << c.name;
  }
}

}  // namespace
