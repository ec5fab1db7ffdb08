// The trace's lines: the stamp, texts cut at 80 characters with their full
// length, escapes that keep a line one line, UTF-8 from UTF-16 and from
// bytes, numbers.
#include "trace/trace_format.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using setupaid::ByteBuffer;

std::string Text(const ByteBuffer& line) { return std::string(line.view()); }

// Date and time parts are padded with zeros, the milliseconds to three digits, while pid and tid
// are not. The name ends in a colon, each word brings its own leading space, and only EndTraceLine
// adds the line break.
TEST(TraceFormat, StampAndEnd) {
  ByteBuffer line;
  const setupaid::TraceStamp stamp{2026, 1, 2, 3, 4, 5, 6, 1234, 56};
  ASSERT_TRUE(setupaid::BeginTraceLine(line, stamp, "direxistW"));
  ASSERT_TRUE(setupaid::AppendTraceWord(line, "call"));
  ASSERT_TRUE(setupaid::EndTraceLine(line));
  EXPECT_EQ(Text(line), "2026-01-02T03:04:05.006Z pid=1234 tid=56 direxistW: call\r\n");
  // A new line starts afresh.
  ASSERT_TRUE(setupaid::BeginTraceLine(line, stamp, "GetTime"));
  EXPECT_EQ(Text(line), "2026-01-02T03:04:05.006Z pid=1234 tid=56 GetTime:");
}

TEST(TraceFormat, Texts) {
  const std::u16string eighty(80, u'x');
  // 83 UTF-16 units but 81 characters. A cut after 80 units would split the first pair; counted in
  // characters, that pair is the 80th and stays whole.
  const std::u16string pairs = std::u16string(79, u'y') + u"\U0001F600\U0001F600";
  struct Case {
    const char* name;
    std::u16string text;
    bool whole;
    std::string want;
  };
  // The limit applies to the characters of the source, before escaping, and the count in brackets
  // is the full length. A surrogate without its partner becomes U+FFFD, the bytes EF BF BD. That
  // expected text is split before the b because b is a hex digit and would be read as part of the
  // escape.
  const Case cases[] = {
      {"empty", u"", false, " t=\"\""},
      {"escapes", u"a\"b\\c\r\n\t\x01\x7f", false, " t=\"a\\\"b\\\\c\\r\\n\\t\\x01\\x7F\""},
      {"non-ASCII", u"Caf\u00e9 \u65e5\u672c", false,
       " t=\"Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC\""},
      {"exactly 80", eighty, false, " t=\"" + std::string(80, 'x') + "\""},
      {"81 cut", eighty + u"z", false, " t=\"" + std::string(80, 'x') + "\"... (81 chars)"},
      {"81 whole", eighty + u"z", true, " t=\"" + std::string(80, 'x') + "z\""},
      {"a pair is one character", pairs, false,
       " t=\"" + std::string(79, 'y') + "\xF0\x9F\x98\x80\"... (81 chars)"},
      {"lone surrogates", std::u16string(u"a") + char16_t(0xD800) + u"b" + char16_t(0xDC00), false,
       " t=\"a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD\""},
  };
  for (const Case& c : cases) {
    ByteBuffer line;
    ASSERT_TRUE(setupaid::AppendTraceText(line, "t", c.text.c_str(), c.whole));
    EXPECT_EQ(Text(line), c.want) << c.name;
  }
  ByteBuffer line;
  // A null pointer is written without quotes, which keeps it apart from an empty text and from the
  // text "null".
  ASSERT_TRUE(setupaid::AppendTraceText(line, "t", nullptr, false));
  EXPECT_EQ(Text(line), " t=null");
  EXPECT_EQ(setupaid::TraceCharacters(pairs.c_str()), 81u);
}

// Bytes that form no valid UTF-8 are escaped one by one, and reading resumes at the next byte: C3
// before a bracket is escaped, the bracket is kept. The cut counts characters, so the two-byte
// letter in 80th place survives whole.
TEST(TraceFormat, Utf8Texts) {
  struct Case {
    const char* name;
    std::string text;
    bool whole;
    std::string want;
  };
  const Case cases[] = {
      {"valid", "Caf\xC3\xA9", false, " u=\"Caf\xC3\xA9\""},
      {"invalid bytes", "a\xFF\xC3(", false, " u=\"a\\xFF\\xC3(\""},
      {"overlong", "\xC0\xAF", false, " u=\"\\xC0\\xAF\""},
      {"cut", std::string(79, 'a') + "\xC3\xA9\xC3\xA9", false,
       " u=\"" + std::string(79, 'a') + "\xC3\xA9\"... (81 chars)"},
      {"whole", std::string(90, 'a'), true, " u=\"" + std::string(90, 'a') + "\""},
  };
  for (const Case& c : cases) {
    ByteBuffer line;
    ASSERT_TRUE(setupaid::AppendTraceUtf8(line, "u", c.text.c_str(), c.whole));
    EXPECT_EQ(Text(line), c.want) << c.name;
  }
}

// All appends go to one line, each with its own leading space. INT64_MIN has no positive
// counterpart, so a formatter that simply negates would overflow. Hex is padded to eight digits,
// and durations are microseconds shown as milliseconds: 1234567 gives 1234.567.
TEST(TraceFormat, Numbers) {
  ByteBuffer line;
  ASSERT_TRUE(setupaid::AppendTraceNumber(line, "a", 0));
  ASSERT_TRUE(setupaid::AppendTraceNumber(line, "b", -2147024864LL));
  ASSERT_TRUE(setupaid::AppendTraceNumber(line, "c", INT64_MIN));
  ASSERT_TRUE(setupaid::AppendTraceHex(line, "d", 0x80070020u));
  ASSERT_TRUE(setupaid::AppendTraceHex(line, "e", 0x1F));
  ASSERT_TRUE(setupaid::AppendTraceDuration(line, "f", 1234567));
  ASSERT_TRUE(setupaid::AppendTraceDuration(line, "g", 5));
  EXPECT_EQ(Text(line),
            " a=0 b=-2147024864 c=-9223372036854775808 d=0x80070020 e=0x0000001F f=1234.567ms "
            "g=0.005ms");
}

}  // namespace
