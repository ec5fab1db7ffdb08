// The layout of a rollback journal record, of both layouts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "journal/journal_record.h"

namespace {

TEST(JournalRecord, FolderLayoutRoundTripsAndRejectsWhatDoesNotAddUp) {
  setupaid::JournalHeader header;
  header.attributes = 0x21;
  header.pathUnits = 30;
  header.securityBytes = 64;
  header.contentBytes = 1000;
  header.hasFolder = true;
  header.folderPathUnits = 21;
  header.folderVolume = 0x1122334455667788ull;
  for (unsigned char i = 0; i < 16; ++i) header.folderId[i] = static_cast<unsigned char>(0xA0 + i);
  unsigned char bytes[setupaid::kJournalMostHeaderBytes];
  setupaid::EncodeJournalHeader(header, bytes);
  ASSERT_EQ(setupaid::JournalHeaderSizeOf(bytes), setupaid::kJournalMostHeaderBytes);
  const uint64_t size = setupaid::kJournalMostHeaderBytes + 60 + 42 + 64 + 1000 + 4;
  setupaid::JournalHeader read;
  ASSERT_TRUE(setupaid::DecodeJournalHeader(bytes, size, &read));
  EXPECT_TRUE(read.hasFolder);
  EXPECT_EQ(read.attributes, 0x21u);
  EXPECT_EQ(read.folderPathUnits, 21u);
  EXPECT_EQ(read.folderVolume, 0x1122334455667788ull);
  EXPECT_EQ(std::memcmp(read.folderId, header.folderId, 16), 0);
  EXPECT_EQ(read.contentBytes, 1000u);
  EXPECT_FALSE(setupaid::DecodeJournalHeader(bytes, size - 1, &read));
  EXPECT_FALSE(setupaid::DecodeJournalHeader(bytes, size + 1, &read));
  // A folder path of no units, or a layout that is neither.
  setupaid::JournalHeader bad = header;
  bad.folderPathUnits = 0;
  unsigned char other[setupaid::kJournalMostHeaderBytes];
  setupaid::EncodeJournalHeader(bad, other);
  EXPECT_FALSE(setupaid::DecodeJournalHeader(other, size - 42, &read));
  std::memcpy(other, bytes, sizeof other);
  other[7] = '3';
  EXPECT_EQ(setupaid::JournalHeaderSizeOf(other), 0u);
  EXPECT_FALSE(setupaid::DecodeJournalHeader(other, size, &read));
}

TEST(JournalRecord, FirstLayoutIsStillReadAndWhatDoesNotAddUpRefused) {
  setupaid::JournalHeader header;
  header.attributes = 0x20;
  header.pathUnits = 12;
  header.securityBytes = 92;
  header.contentBytes = 5000000000ull;
  unsigned char bytes[setupaid::kJournalMostHeaderBytes];
  setupaid::EncodeJournalHeader(header, bytes);
  const uint64_t size = setupaid::kJournalHeaderBytes + 24 + 92 + 5000000000ull + 4;
  setupaid::JournalHeader read;
  ASSERT_TRUE(setupaid::DecodeJournalHeader(bytes, size, &read));
  EXPECT_EQ(read.attributes, 0x20u);
  EXPECT_EQ(read.pathUnits, 12u);
  EXPECT_EQ(read.securityBytes, 92u);
  EXPECT_EQ(read.contentBytes, 5000000000ull);
  EXPECT_FALSE(read.hasFolder);

  // A record cut short, or longer than its header says.
  EXPECT_FALSE(setupaid::DecodeJournalHeader(bytes, size - 1, &read));
  EXPECT_FALSE(setupaid::DecodeJournalHeader(bytes, size + 1, &read));
  EXPECT_FALSE(setupaid::DecodeJournalHeader(bytes, 10, &read));
  // Another file's bytes.
  unsigned char other[setupaid::kJournalMostHeaderBytes];
  std::memcpy(other, bytes, sizeof other);
  other[0] ^= 1;
  EXPECT_FALSE(setupaid::DecodeJournalHeader(other, size, &read));
  // No path, or one past the longest.
  for (uint32_t units : {0u, setupaid::kJournalMostPathUnits + 1}) {
    setupaid::JournalHeader bad = header;
    bad.pathUnits = units;
    setupaid::EncodeJournalHeader(bad, other);
    const uint64_t badSize = setupaid::kJournalHeaderBytes + 2ull * units + 92 + 5000000000ull + 4;
    EXPECT_FALSE(setupaid::DecodeJournalHeader(other, badSize, &read)) << units << " units";
  }
}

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
  setupaid::FormatRecordName(0xffffffffu, false, name);
  EXPECT_TRUE(std::u16string(name) == u"ffffffff.tmp");
  ASSERT_TRUE(setupaid::ParseRecordName(name, &sequence, &written));
  EXPECT_EQ(sequence, 0xffffffffu);
  EXPECT_FALSE(written);
  for (const char16_t* other : {u"", u".", u"..", u"0000001.rec", u"00000001.re", u"00000001.recx",
                                u"0000000G.rec", u"00000001.REC", u"desktop.ini"}) {
    EXPECT_FALSE(setupaid::ParseRecordName(other, &sequence, &written));
  }
}

}  // namespace
