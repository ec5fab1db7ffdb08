// The data rules of the installer-engine entries: CustomActionData split into
// the seven arguments, and the layout of a rollback journal record.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "msi/custom_action_data.h"
#include "msi/journal_record.h"

namespace {

// count is one more than the number of tabs and is not capped at seven: the row with seven tabs
// expects 8. An empty string still counts as one field. Rows with another count leave fields
// empty, since nothing is read from them.
struct SplitCase {
  const char* name;
  std::u16string data;
  size_t count;
  std::vector<std::u16string> fields;  // when count is 7
};

TEST(CustomActionData, SplitsExactlySevenFieldsAtTabs) {
  const SplitCase cases[] = {
      {"seven",
       u"C:\\a.ini\tkey\tcond\texist\t\t\tnew\n",
       7,
       {u"C:\\a.ini", u"key", u"cond", u"exist", u"", u"", u"new\n"}},
      {"all empty", u"\t\t\t\t\t\t", 7, {u"", u"", u"", u"", u"", u"", u""}},
      {"newLine empty", u"p\tk\t\t\t\t\t", 7, {u"p", u"k", u"", u"", u"", u"", u""}},
      {"non-ASCII",
       u"C:\\\u0141\u00f3d\u017a\\a.ini\t\u65e5\t\t\t\t\t\u65e5\u672c",
       7,
       {u"C:\\\u0141\u00f3d\u017a\\a.ini", u"\u65e5", u"", u"", u"", u"", u"\u65e5\u672c"}},
      {"empty", u"", 1, {}},
      {"five", u"a\tb\tc\td\te", 5, {}},
      {"six", u"a\tb\tc\td\te\tf", 6, {}},
      {"eight", u"a\tb\tc\td\te\tf\tg\th", 8, {}},
      {"spaces are no separators", u"a b c d e f g", 1, {}},
  };
  for (const SplitCase& c : cases) {
    // The splitter takes a writable pointer and hands back pointers without lengths, which are
    // read up to a zero unit below. It therefore works on a copy, and c.data stays as the
    // reference for the comparison.
    std::u16string data = c.data;
    char16_t* fields[setupaid::kCustomActionFields] = {};
    EXPECT_EQ(setupaid::SplitCustomActionData(&data[0], fields), c.count) << c.name;
    // A wrong count must leave the text as it was, so a splitter that overwrites tabs before it
    // knows the total would fail on the rows for five, six and eight. The continue also matters:
    // c.fields is empty here, and indexing it would be out of range.
    if (c.count != setupaid::kCustomActionFields) {
      EXPECT_TRUE(data == c.data) << c.name << ": data changed";
      continue;
    }
    for (size_t i = 0; i < setupaid::kCustomActionFields; ++i) {
      EXPECT_TRUE(std::u16string(fields[i]) == c.fields[i]) << c.name << ", field " << i;
    }
  }
}

TEST(JournalRecord, HeaderRoundTripsAndRejectsWhatDoesNotAddUp) {
  setupaid::JournalHeader header;
  header.attributes = 0x20;
  header.pathUnits = 12;
  header.securityBytes = 92;
  // Above 4294967296, so a length kept in 32 bits would come back as 705032704.
  header.contentBytes = 5000000000ull;
  unsigned char bytes[setupaid::kJournalHeaderBytes];
  setupaid::EncodeJournalHeader(header, bytes);
  // Header, 12 path units of two bytes each, 92 security bytes, the content and four bytes more.
  // The decoder gets the size only as a number, so no such file is needed.
  const uint64_t size = setupaid::kJournalHeaderBytes + 24 + 92 + 5000000000ull + 4;
  setupaid::JournalHeader read;
  ASSERT_TRUE(setupaid::DecodeJournalHeader(bytes, size, &read));
  EXPECT_EQ(read.attributes, 0x20u);
  EXPECT_EQ(read.pathUnits, 12u);
  EXPECT_EQ(read.securityBytes, 92u);
  EXPECT_EQ(read.contentBytes, 5000000000ull);

  // A record cut short, or longer than its header says.
  EXPECT_FALSE(setupaid::DecodeJournalHeader(bytes, size - 1, &read));
  EXPECT_FALSE(setupaid::DecodeJournalHeader(bytes, size + 1, &read));
  EXPECT_FALSE(setupaid::DecodeJournalHeader(bytes, 10, &read));
  // Another file's bytes.
  unsigned char other[setupaid::kJournalHeaderBytes];
  std::memcpy(other, bytes, sizeof other);
  // Only one bit of the first byte differs and the size still matches, so the refusal must come
  // from that byte.
  other[0] ^= 1;
  EXPECT_FALSE(setupaid::DecodeJournalHeader(other, size, &read));
  // No path, or one past the longest.
  for (uint32_t units : {0u, setupaid::kJournalMostPathUnits + 1}) {
    setupaid::JournalHeader bad = header;
    bad.pathUnits = units;
    setupaid::EncodeJournalHeader(bad, other);
    // The size is worked out for the bad unit count, so the sum adds up and only the range of
    // pathUnits can cause the refusal.
    const uint64_t badSize = setupaid::kJournalHeaderBytes + 2ull * units + 92 + 5000000000ull + 4;
    EXPECT_FALSE(setupaid::DecodeJournalHeader(other, badSize, &read)) << units << " units";
  }
}

// 0xCBF43926 is the standard check value for these nine digits. A result can be passed straight
// back as the start value for the next piece, with no inversion by the caller, and empty input
// returns the start value 0.
TEST(JournalRecord, Crc32IsTheIeeeOneAndContinues) {
  EXPECT_EQ(setupaid::Crc32(0, "123456789", 9), 0xCBF43926u);
  EXPECT_EQ(setupaid::Crc32(setupaid::Crc32(0, "1234", 4), "56789", 5), 0xCBF43926u);
  EXPECT_EQ(setupaid::Crc32(0, "", 0), 0u);
}

TEST(JournalRecord, NamesRoundTripAndOthersAreRefused) {
  char16_t name[setupaid::kRecordNameUnits];
  setupaid::FormatRecordName(0x1a2bu, true, name);
  EXPECT_TRUE(std::u16string(name) == u"00001a2b.rec");
  uint32_t sequence = 0;
  bool written = false;
  ASSERT_TRUE(setupaid::ParseRecordName(name, &sequence, &written));
  EXPECT_EQ(sequence, 0x1a2bu);
  EXPECT_TRUE(written);
  // The largest number fills all eight digits without padding. written is still true from the
  // first name, so the false below shows that the parser sets it.
  setupaid::FormatRecordName(0xffffffffu, false, name);
  EXPECT_TRUE(std::u16string(name) == u"ffffffff.tmp");
  ASSERT_TRUE(setupaid::ParseRecordName(name, &sequence, &written));
  EXPECT_EQ(sequence, 0xffffffffu);
  EXPECT_FALSE(written);
  // The parser takes no near misses: seven digits, a short or long extension, a digit beyond f and
  // an upper-case extension are each refused.
  for (const char16_t* other : {u"", u".", u"..", u"0000001.rec", u"00000001.re", u"00000001.recx",
                                u"0000000G.rec", u"00000001.REC", u"desktop.ini"}) {
    EXPECT_FALSE(setupaid::ParseRecordName(other, &sequence, &written));
  }
}

}  // namespace
