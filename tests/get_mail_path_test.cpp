// ExtractPath and GetMailPath through the DLL, on real files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "exports/owners.h"
#include "exports/setupaid.h"
#include "support/setupaid_test.h"
#include "tests/portable/value_extract_cases.h"

using namespace setupaid_test;

namespace {

using setupaid_cases::kSentinel;

// A literal with its zero bytes.
template <size_t N>
std::string Bytes(const char (&text)[N]) {
  // N counts the literal's closing zero, so N - 1 drops that one and keeps those inside. Passing
  // the length matters: building from the pointer alone would stop at the first zero byte.
  return std::string(text, N - 1);
}

TEST(ExtractPath, CasesByNameAndByOrdinal) {
  setupaid::UniqueModule dll(LoadSetupaid());
  ASSERT_TRUE(dll);
  auto byName = Export<PFN_ExtractPath>(dll.get(), "ExtractPath");
  auto byOrdinal = Export<PFN_ExtractPath>(dll.get(), MAKEINTRESOURCEA(8));
  ASSERT_NE(byName, nullptr);
  ASSERT_NE(byOrdinal, nullptr);
  // Both pointers go through the same cases, and the label in the last argument tells which lookup
  // a failure came from.
  for (const setupaid_cases::ExtractCase& c : setupaid_cases::kExtractCases) {
    setupaid_cases::CheckExtractCase(c, byName, "by name");
    setupaid_cases::CheckExtractCase(c, byOrdinal, "by ordinal");
  }
}

TEST(ExtractPath, NullArgumentsGiveZero) {
  setupaid::UniqueModule dll(LoadSetupaid());
  ASSERT_TRUE(dll);
  auto extract = Export<PFN_ExtractPath>(dll.get(), "ExtractPath");
  ASSERT_NE(extract, nullptr);
  // Sentinels make a write visible: a null line must leave the buffer alone, not even ending it
  // with a zero, unlike GetMailPath with a null path.
  char buffer[4] = {kSentinel, kSentinel, kSentinel, kSentinel};
  EXPECT_EQ(extract(nullptr, buffer), 0);
  EXPECT_EQ(buffer[0], kSentinel);
  EXPECT_EQ(extract("\"p\", \"x\"", nullptr), 0);
  EXPECT_EQ(extract(nullptr, nullptr), 0);
}

struct MailCase {
  const char* name;
  // A std::string, not a pointer, so that a case can hold zero bytes and still be written to disk
  // in full.
  std::string file;
  const char* value;
};

// The opening text up to the value's first quote is 18 characters, so with 4095 - 18 letters the
// string is exactly 4095 bytes, one full piece of a long line. It must stay above kMailCases,
// which copies it during initialization.
const std::string kFirstPiece = "user_pref(\"pad\", \"" + std::string(4095 - 18, 'p');

// The first piece of text that mentions the name in exact case decides the result, even when it
// yields nothing; later lines are then not tried. A piece ends at a line end or after 4095 bytes.
// In the split case 4090 letters plus "mail." fill the first piece and "directory" starts the
// next, so neither mentions the name and the following line is found. Text behind a zero byte does
// not count for its piece.
const MailCase kMailCases[] = {
    {"worked example",
     "// header\nuser_pref(\"a.b\", 1);\nuser_pref(\"mail.directory\", \"C:\\\\Mail\\\\Box\");\n",
     "C:\\Mail\\Box"},
    {"network share", "user_pref(\"mail.directory\", \"\\\\\\\\server\\\\mail\");\n",
     "\\\\server\\mail"},
    {"a comment mentioning it wins",
     "// mail.directory is set below\nuser_pref(\"mail.directory\", \"C:\\\\Real\");\n", ""},
    {"a longer name wins",
     "user_pref(\"mail.directory.old\", \"D:\\\\Old\");\nuser_pref(\"mail.directory\", "
     "\"C:\\\\Real\");\n",
     "D:\\Old"},
    {"another value mentioning it wins",
     "user_pref(\"note\", \"see mail.directory\");\nuser_pref(\"mail.directory\", "
     "\"C:\\\\Real\");\n",
     "see mail.directory"},
    {"capitals do not match",
     "user_pref(\"Mail.Directory\", \"X:\\\\No\");\nuser_pref(\"mail.directory\", "
     "\"C:\\\\Yes\");\n",
     "C:\\Yes"},
    {"capitals only", "user_pref(\"mail.Directory\", \"X:\\\\No\");\n", ""},
    {"a zero byte hides the mention",
     Bytes("user_pref(\"a\", \"A\");\0 mail.directory\n") +
         "user_pref(\"mail.directory\", \"C:\\\\Seen\");\n",
     "C:\\Seen"},
    {"a zero byte hides the value",
     Bytes("user_pref(\"mail.directory\"\0, \"C:\\\\Hidden\");\n") +
         "user_pref(\"mail.directory\", \"C:\\\\Later\");\n",
     ""},
    {"mention in the second piece of a long line",
     kFirstPiece + "pp\", \"C:\\\\Second\"); // mail.directory\n", "C:\\Second"},
    {"mention split across pieces",
     std::string(4090, 'a') + "mail.directory, \"C:\\\\Split\"\nuser_pref(\"mail.directory\", "
                              "\"C:\\\\Whole\");\n",
     "C:\\Whole"},
    {"CR LF file",
     "user_pref(\"a\", 1);\r\nuser_pref(\"mail.directory\", \"C:\\\\Mail\\\\Box\");\r\n",
     "C:\\Mail\\Box"},
    {"CR LF, no closing quote", "user_pref(\"mail.directory\", \"C:\\\\Open\r\n", "C:\\Open\n"},
    {"lone CR inside the value", "user_pref(\"mail.directory\", \"C:\\\\Ma\ril\");\n", "C:\\Mail"},
    {"Ctrl-Z ends the text",
     "user_pref(\"a\", 1);\n\x1auser_pref(\"mail.directory\", \"C:\\\\Mail\");\n", ""},
    {"no mention", "user_pref(\"a\", \"b\");\n", ""},
    {"empty file", "", ""},
};

// Member order matters: dll is initialized first because the lookup below it uses the handle. The
// pointer is good only while this object lives, so tests keep it in a local beside the copied
// pointer.
struct MailExport {
  setupaid::UniqueModule dll{LoadSetupaid()};
  PFN_GetMailPath getMailPath = Export<PFN_GetMailPath>(dll.get(), "GetMailPath");
};

TEST(GetMailPath, Files) {
  MailExport mail;
  auto getMailPath = mail.getMailPath;
  ASSERT_NE(getMailPath, nullptr);
  ScratchDir dir;
  for (const MailCase& c : kMailCases) {
    const std::string path = dir / "prefs.js";
    ASSERT_TRUE(WriteFileBytes(path, c.file)) << c.name;
    // The return value is 0 whether or not a path was found, so the buffer carries the whole
    // result. Filling it with sentinels and measuring with strnlen keeps the comparison inside the
    // array even if no ending zero was written.
    char buffer[4096];
    std::memset(buffer, kSentinel, sizeof buffer);
    EXPECT_EQ(getMailPath(path.c_str(), buffer), 0) << c.name;
    EXPECT_EQ(std::string(buffer, strnlen(buffer, sizeof buffer)), c.value) << c.name;
  }
}

TEST(GetMailPath, MissingFileOrNullPathEmptiesTheBuffer) {
  setupaid::UniqueModule dll(LoadSetupaid());
  ASSERT_TRUE(dll);
  auto getMailPath = Export<PFN_GetMailPath>(dll.get(), MAKEINTRESOURCEA(9));
  ASSERT_NE(getMailPath, nullptr);
  ScratchDir dir;
  const std::string missing = dir / "missing.js";
  const std::string missingDir = dir / "missing\\prefs.js";
  // A missing file, a missing folder, a folder instead of a file, an empty path and a null one
  // must all act alike: the first byte becomes zero and the second stays as it was.
  for (const char* path : {missing.c_str(), missingDir.c_str(), dir.path().c_str(), "",
                           static_cast<const char*>(nullptr)}) {
    char buffer[4] = {kSentinel, kSentinel, kSentinel, kSentinel};
    EXPECT_EQ(getMailPath(path, buffer), 0) << (path ? path : "null");
    EXPECT_EQ(buffer[0], '\0') << (path ? path : "null");
    EXPECT_EQ(buffer[1], kSentinel) << (path ? path : "null");
  }
  const std::string prefs = dir / "prefs.js";
  ASSERT_TRUE(WriteFileBytes(prefs, "user_pref(\"mail.directory\", \"C:\\\\x\");\n"));
  // The file here does hold a value, so this call reaches the case of a result with nowhere to put
  // it.
  EXPECT_EQ(getMailPath(prefs.c_str(), nullptr), 0);
  EXPECT_EQ(getMailPath(nullptr, nullptr), 0);
}

TEST(GetMailPath, WritesAtMost4094Bytes) {
  MailExport mail;
  auto getMailPath = mail.getMailPath;
  ASSERT_NE(getMailPath, nullptr);
  ScratchDir dir;
  // The longest value a piece can hold: a comma, a quote and 4093 characters.
  const std::string path = dir / "prefs.js";
  // The comma and quote come first, so the value starts before the name itself. Of the 4095 bytes
  // in the piece, 2 go to them and 4093 to the value: the 14 of the name and 4079 of the letters.
  // The closing quote lies in a later piece and is not seen.
  ASSERT_TRUE(WriteFileBytes(path, ",\"mail.directory" + std::string(6000, 'v') + "\"\n"));
  char buffer[4200];
  std::memset(buffer, kSentinel, sizeof buffer);
  EXPECT_EQ(getMailPath(path.c_str(), buffer), 0);
  EXPECT_EQ(strnlen(buffer, sizeof buffer), 4093u);
  // 4093 characters and the ending zero make 4094 bytes; the other 106 of the 4200 must still be
  // sentinels.
  setupaid_cases::ExpectUntouched(buffer, 4094, sizeof buffer, "longest value");
}

TEST(GetMailPath, RepeatedCallsKeepNoHandleOrMemory) {
  MailExport mail;
  auto getMailPath = mail.getMailPath;
  ASSERT_NE(getMailPath, nullptr);
  ScratchDir dir;
  const std::string found = dir / "found.js";
  const std::string none = dir / "none.js";
  ASSERT_TRUE(WriteFileBytes(found, "user_pref(\"mail.directory\", \"C:\\\\x\");\n"));
  ASSERT_TRUE(WriteFileBytes(none, "user_pref(\"a\", 1);\n"));
  char buffer[4096];
  // One call before the baseline, so that what is set up on first use is not counted as a leak.
  getMailPath(found.c_str(), buffer);
  const long handles = ProcessHandleCount();
  const size_t bytes = ProcessPrivateBytes();
  // Each round takes both ways out, a search that finds the name and one that reads to the end of
  // the file, since either could miss its clean-up.
  for (int i = 0; i < 1000; ++i) {
    getMailPath(found.c_str(), buffer);
    getMailPath(none.c_str(), buffer);
  }
  EXPECT_EQ(ProcessHandleCount(), handles);
  // 2000 lost line buffers would be 8 MB.
  EXPECT_LT(ProcessPrivateBytes(), bytes + 2 * 1024 * 1024);
}

}  // namespace
