// Bad input through the real DLL: null pointers, empty, huge and malformed
// strings and paths, a prefs.js that is a directory, a binary file, invalid
// key handles. Each gets its documented answer, or exit status 1 where the
// line edit ends the host, and nothing but the named file or key changes.
// The W forms get the same input in UTF-16, and the same answers.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>

#include "exports/owners.h"
#include "exports/setupaid.h"
#include "support/setupaid_test.h"
#include "textfile/line_edit.h"

using namespace setupaid_test;

namespace {

// Every file below dir with its bytes, to show that nothing else changed.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  // The map is keyed by path relative to `dir`, which must end in a backslash because names and
  // the `*` pattern are appended directly. A missing or unreadable directory gives an empty map,
  // not an error.
  std::map<std::string, std::string> files;
  WIN32_FIND_DATAA entry;
  setupaid::UniqueFind find(FindFirstFileA((dir + "*").c_str(), &entry));
  if (!find) return files;
  do {
    const std::string name = entry.cFileName;
    if (name == "." || name == "..") continue;
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      // A directory gets an entry of its own, marked by the trailing backslash, so that even an
      // empty one that appears or vanishes changes the map. For `install` holding `kvstore.txt`
      // the keys are `install\` and `install\kvstore.txt`.
      files[name + "\\"] = "";
      for (const auto& [sub, bytes] : Snapshot(dir + name + "\\")) files[name + "\\" + sub] = bytes;
    } else {
      // Taking the address creates the entry before the read, so a file that cannot be read is
      // still listed by name.
      ReadFileBytes(dir + name, &files[name]);
    }
  } while (FindNextFileA(find.get(), &entry));
  return files;
}

// Gives each test a freshly loaded DLL, a registry key and a scratch directory in known states,
// plus a snapshot of that directory. A test makes its calls and then runs the two
// Expect...Unchanged checks. One that edits prefs_ on purpose must run the file check before the
// edit or write the original bytes back first, because the snapshot is not renewed.
class BadInput : public ::testing::Test {
 protected:
  void SetUp() override {
    *dll_.put() = LoadSetupaid();
    ASSERT_TRUE(dll_);
    // The process ID keeps parallel runs apart. It also separates the child process that an
    // EXPECT_EXIT starts on Windows, since that child runs SetUp again under its own ID.
    keyPath_ = "Software\\setupaid-bad-input-" + std::to_string(GetCurrentProcessId());
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, keyPath_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, key_.put(), nullptr),
              ERROR_SUCCESS);
    // The default value must not be empty: it is what RegDeleteNameDefault has to leave alone when
    // the tests aim it at this very key.
    ASSERT_EQ(RegSetValueA(key_.get(), nullptr, REG_SZ, "kept", 4), ERROR_SUCCESS);
    // The one byte is the terminating zero, so this value is as empty as a string value can be. It
    // would show a delete that hit a named value instead of the default one.
    ASSERT_EQ(RegSetValueExA(key_.get(), "named", 0, REG_SZ, reinterpret_cast<const BYTE*>(""), 1),
              ERROR_SUCCESS);
    prefs_ = scratch_ / "prefs.js";
    ASSERT_TRUE(WriteFileBytes(prefs_, "user_pref(\"mail.directory\", \"C:\\\\Mail\");\r\n"));
    ASSERT_TRUE(WriteFileBytes(scratch_ / "neighbour.txt", "untouched\r\n"));
    // Taken last, so that both files are part of the baseline.
    before_ = Snapshot(scratch_.path());
  }
  void TearDown() override {
    // The handle goes first, because a registry key deleted while a handle to it is open lingers
    // until that handle is closed. Googletest runs TearDown even when an assertion in SetUp
    // failed.
    key_.reset();
    RegDeleteTreeA(HKEY_CURRENT_USER, keyPath_.c_str());
  }

  template <typename Fn>
  Fn Get(const char* name) {
    // Looked up by its undecorated name at every use. The check is an EXPECT because the ASSERT
    // macros return without a value and so cannot stand in a function that returns one.
    Fn fn = Export<Fn>(dll_.get(), name);
    EXPECT_NE(fn, nullptr) << name;
    return fn;
  }

  // The test key keeps its default value and its empty named value.
  void ExpectKeyUnchanged(const char* when) {
    // The sentinel differs from the expected text, so a query that writes nothing cannot pass for
    // success.
    char value[16] = "sentinel";
    LONG size = sizeof value;
    EXPECT_EQ(RegQueryValueA(key_.get(), nullptr, value, &size), ERROR_SUCCESS) << when;
    EXPECT_STREQ(value, "kept") << when;
    // With no type, data or size asked for, this tests only that the named value still exists.
    EXPECT_EQ(RegQueryValueExA(key_.get(), "named", nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS)
        << when;
  }

  void ExpectFilesUnchanged(const char* when) {
    // Compared with == inside EXPECT_TRUE, so a failure prints the step's name and not the bytes
    // of every file.
    EXPECT_TRUE(Snapshot(scratch_.path()) == before_) << when << ": files changed";
  }

  setupaid::UniqueModule dll_;
  ScratchDir scratch_;
  // Kept apart from the handle because TearDown deletes the key by name, after the handle is
  // closed.
  std::string keyPath_;
  setupaid::UniqueKey key_;
  std::string prefs_;
  // The baseline for ExpectFilesUnchanged, set once in SetUp.
  std::map<std::string, std::string> before_;
};

// An ASCII path as a Unicode caller passes it: as written, no \\?\\ added.
std::wstring Widened(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// A path of about the given length inside dir; nothing of that name exists.
std::string LongPath(const std::string& dir, size_t length) {
  // Built from segments of at most 200 characters, so that each name is legal by itself and only
  // the whole path is too long. With a 40-character dir and a length of 300, the first round adds
  // 201 characters (241 in all) and the second 59 and a backslash, giving 301. `length` must
  // exceed the length of dir, or the loop adds nothing.
  std::string path = dir;
  while (path.size() < length) path += std::string(std::min<size_t>(200, length - path.size()), 'p') + "\\";
  // Overwrites the last backslash, so the path ends in a file name and not in a separator.
  path.back() = 'x';
  return path;
}

TEST_F(BadInput, NullPointersGetTheirDocumentedAnswers) {
  char buffer[4096];
  // A known filler, so that a write into the buffer shows even if it is only a terminating zero.
  std::memset(buffer, 'z', sizeof buffer);
  EXPECT_EQ(Get<PFN_direxist>("direxist")(nullptr), 0);
  EXPECT_EQ(Get<PFN_fileexist>("fileexist")(nullptr), 0);
  EXPECT_EQ(Get<PFN_ExtractPath>("ExtractPath")(nullptr, buffer), 0);
  EXPECT_EQ(buffer[0], 'z') << "ExtractPath wrote for a null line";
  // The line does hold a quoted text to extract, so the missing output buffer is the only thing
  // wrong here.
  EXPECT_EQ(Get<PFN_ExtractPath>("ExtractPath")("a, \"b\"", nullptr), 0);
  EXPECT_EQ(Get<PFN_GetMailPath>("GetMailPath")(nullptr, buffer), 0);
  EXPECT_EQ(buffer[0], '\0') << "GetMailPath leaves the buffer empty for a null path";
  EXPECT_EQ(Get<PFN_GetMailPath>("GetMailPath")(prefs_.c_str(), nullptr), 0);
  EXPECT_EQ(Get<PFN_WinSpawn>("WinSpawn")(nullptr), 0);
  // The register calls answer 1 for bad input, while the calls above answer 0. A caller cannot use
  // one failure value for all exports.
  EXPECT_EQ(Get<PFN_RegisterDll16>("RegisterDll16")(nullptr), 1);
  EXPECT_EQ(Get<PFN_RegisterDll32>("RegisterDll32")(nullptr), 1);
  // A null subkey names the root key itself: the same key as source and
  // target, and a default value that is not empty.
  EXPECT_EQ(Get<PFN_UpdateRegSecurity>("UpdateRegSecurity")(key_.get(), nullptr, nullptr), 0);
  // The wrapper turns null into an empty subkey, which opens key_ itself. Its default value "kept"
  // reads as 5 bytes and not as the single byte of an empty string, so nothing is deleted and the
  // result is that of a successful close.
  EXPECT_EQ(Get<PFN_RegDeleteNameDefault>("RegDeleteNameDefault")(key_.get(), nullptr), 0);
  // A null installDir reads as empty: the library is looked for at the root.
  EXPECT_EQ(Get<PFN_UpdateUsersPrefsJsKV>("UpdateUsersPrefsJsKV")(nullptr, nullptr, nullptr,
                                                                 nullptr, nullptr, nullptr, nullptr),
            0);
  ExpectKeyUnchanged("null pointers");
  ExpectFilesUnchanged("null pointers");
}

// Repeats the ANSI test with UTF-16 buffers, and adds the Result forms, which hand back a code
// where the plain line edit ends the process.
TEST_F(BadInput, NullPointersToTheWForms) {
  wchar_t buffer[4096];
  for (wchar_t& unit : buffer) unit = L'z';
  const std::wstring prefs = Widened(prefs_);
  EXPECT_EQ(Get<PFN_direxistW>("direxistW")(nullptr), 0);
  EXPECT_EQ(Get<PFN_fileexistW>("fileexistW")(nullptr), 0);
  EXPECT_EQ(Get<PFN_ExtractPathW>("ExtractPathW")(nullptr, buffer), 0);
  EXPECT_EQ(buffer[0], L'z') << "ExtractPathW wrote for a null line";
  EXPECT_EQ(Get<PFN_ExtractPathW>("ExtractPathW")(L"a, \"b\"", nullptr), 0);
  EXPECT_EQ(Get<PFN_GetMailPathW>("GetMailPathW")(nullptr, buffer), 0);
  EXPECT_EQ(buffer[0], L'\0') << "GetMailPathW leaves the buffer empty for a null path";
  // Only the terminator was written; the units behind it are untouched.
  EXPECT_EQ(buffer[1], L'z');
  EXPECT_EQ(Get<PFN_GetMailPathW>("GetMailPathW")(prefs.c_str(), nullptr), 0);
  EXPECT_EQ(Get<PFN_WinSpawnW>("WinSpawnW")(nullptr), 0);
  EXPECT_EQ(Get<PFN_RegisterDll16W>("RegisterDll16W")(nullptr), 1);
  EXPECT_EQ(Get<PFN_RegisterDll32W>("RegisterDll32W")(nullptr), 1);
  EXPECT_EQ(Get<PFN_UpdateRegSecurityW>("UpdateRegSecurityW")(key_.get(), nullptr, nullptr), 0);
  // Here "kept" reads as 10 bytes, against the 2 of an empty wide string, so the value stays.
  EXPECT_EQ(Get<PFN_RegDeleteNameDefaultW>("RegDeleteNameDefaultW")(key_.get(), nullptr), 0);
  EXPECT_EQ(Get<PFN_UpdateUsersPrefsJsKVW>("UpdateUsersPrefsJsKVW")(
                nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            0);
  EXPECT_EQ(Get<PFN_UpdateUsersPrefsJsKVResultW>("UpdateUsersPrefsJsKVResultW")(
                nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            0);
  // A null path fails as the ANSI form's does.
  const int ansiAnswer = Get<PFN_SearchReplaceFileLineResult>("SearchReplaceFileLineResult")(
      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  // The ANSI answer is taken first and then required of the W form, so the two must agree on the
  // exact code without the test spelling it out.
  EXPECT_LT(ansiAnswer, 0);
  EXPECT_EQ(Get<PFN_SearchReplaceFileLineResultW>("SearchReplaceFileLineResultW")(
                nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            ansiAnswer);
  // EXPECT_EXIT runs the call in a child process, so exit status 1 ends that child and this test
  // goes on. The empty pattern accepts whatever the child printed.
  EXPECT_EXIT(Get<PFN_SearchReplaceFileLineW>("SearchReplaceFileLineW")(
                  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              ::testing::ExitedWithCode(1), "");
  // Both checks have to come before the edit below, which really does empty prefs_.
  ExpectKeyUnchanged("null pointers");
  ExpectFilesUnchanged("null pointers");

  // Null texts read as empty: the plain mode with an empty key drops every
  // line, and a null newLine appends nothing.
  const std::string original = ReadAll(prefs_);
  // No result is checked because a refused edit would end the test process. Reaching the next line
  // already means the file was accepted.
  Get<PFN_SearchReplaceFileLineW>("SearchReplaceFileLineW")(prefs.c_str(), nullptr, nullptr,
                                                            nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(ReadAll(prefs_), "");
  // Puts the bytes back, so the file again matches the snapshot.
  ASSERT_TRUE(WriteFileBytes(prefs_, original));
}

TEST_F(BadInput, NullTextsOfTheLineEditReadAsEmpty) {
  auto srfl = Get<PFN_SearchReplaceFileLine>("SearchReplaceFileLine");
  std::string original;
  ASSERT_TRUE(ReadFileBytes(prefs_, &original));
  // Null key, conditions and modes: the plain mode with an empty key drops
  // every line; a null newLine appends nothing.
  srfl(prefs_.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  std::string now;
  ASSERT_TRUE(ReadFileBytes(prefs_, &now));
  EXPECT_EQ(now, "");
  // With prefs_ restored, the check that follows shows that the edit touched no other file and
  // left no extra one behind.
  ASSERT_TRUE(WriteFileBytes(prefs_, original));
  ExpectFilesUnchanged("null texts");
}

TEST_F(BadInput, EmptyStrings) {
  char buffer[64] = "sentinel";
  // Writable one-character arrays, because the condition and mode parameters are not const and C++
  // does not let a string literal stand for them.
  char empty[6][1] = {{0}, {0}, {0}, {0}, {0}, {0}};
  EXPECT_EQ(Get<PFN_direxist>("direxist")(""), 0);
  EXPECT_EQ(Get<PFN_fileexist>("fileexist")(""), 0);
  EXPECT_EQ(Get<PFN_ExtractPath>("ExtractPath")("", buffer), 0);
  // An empty line leaves the output as it was, whereas GetMailPath below clears its buffer even
  // though it answers 0 as well.
  EXPECT_STREQ(buffer, "sentinel");
  EXPECT_EQ(Get<PFN_GetMailPath>("GetMailPath")("", buffer), 0);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(Get<PFN_WinSpawn>("WinSpawn")(empty[0]), 0);
  EXPECT_EQ(Get<PFN_RegisterDll16>("RegisterDll16")(""), 1);
  EXPECT_EQ(Get<PFN_RegisterDll32>("RegisterDll32")(""), 1);
  // An empty subkey names key_ itself, just as null does, so its DACL is read and written back
  // onto the same key.
  EXPECT_EQ(Get<PFN_UpdateRegSecurity>("UpdateRegSecurity")(key_.get(), "", ""), 0);
  EXPECT_EQ(Get<PFN_RegDeleteNameDefault>("RegDeleteNameDefault")(key_.get(), ""), 0);
  EXPECT_EQ(Get<PFN_UpdateUsersPrefsJsKV>("UpdateUsersPrefsJsKV")("", "", empty[1], empty[2],
                                                                 empty[3], empty[4], ""),
            0);
  auto srfl = Get<PFN_SearchReplaceFileLine>("SearchReplaceFileLine");
  EXPECT_EXIT(srfl("", "", empty[1], empty[2], empty[3], empty[4], ""),
              ::testing::ExitedWithCode(1), "");
  // A null path ends the host just like an empty one. Null texts with a valid path do not, as the
  // line edit test above shows, so it is the path that decides.
  EXPECT_EXIT(srfl(nullptr, "", empty[1], empty[2], empty[3], empty[4], ""),
              ::testing::ExitedWithCode(1), "");
  ExpectKeyUnchanged("empty strings");
  ExpectFilesUnchanged("empty strings");
}

TEST_F(BadInput, EmptyStringsToTheWForms) {
  wchar_t buffer[64] = L"sentinel";
  wchar_t empty[6][1] = {{0}, {0}, {0}, {0}, {0}, {0}};
  EXPECT_EQ(Get<PFN_direxistW>("direxistW")(L""), 0);
  EXPECT_EQ(Get<PFN_fileexistW>("fileexistW")(L""), 0);
  EXPECT_EQ(Get<PFN_ExtractPathW>("ExtractPathW")(L"", buffer), 0);
  EXPECT_EQ(std::wstring(buffer), L"sentinel");
  EXPECT_EQ(Get<PFN_GetMailPathW>("GetMailPathW")(L"", buffer), 0);
  EXPECT_EQ(std::wstring(buffer), L"");
  EXPECT_EQ(Get<PFN_WinSpawnW>("WinSpawnW")(empty[0]), 0);
  EXPECT_EQ(Get<PFN_RegisterDll16W>("RegisterDll16W")(L""), 1);
  EXPECT_EQ(Get<PFN_RegisterDll32W>("RegisterDll32W")(L""), 1);
  EXPECT_EQ(Get<PFN_UpdateRegSecurityW>("UpdateRegSecurityW")(key_.get(), L"", L""), 0);
  EXPECT_EQ(Get<PFN_RegDeleteNameDefaultW>("RegDeleteNameDefaultW")(key_.get(), L""), 0);
  EXPECT_EQ(Get<PFN_UpdateUsersPrefsJsKVW>("UpdateUsersPrefsJsKVW")(L"", L"", empty[1], empty[2],
                                                                    empty[3], empty[4], L""),
            0);
  // The ANSI form needs arrays of char; the wide ones above cannot be passed to it.
  char ansiEmpty[4][1] = {{0}, {0}, {0}, {0}};
  const int ansiAnswer = Get<PFN_SearchReplaceFileLineResult>("SearchReplaceFileLineResult")(
      "", "", ansiEmpty[0], ansiEmpty[1], ansiEmpty[2], ansiEmpty[3], "");
  EXPECT_LT(ansiAnswer, 0);
  EXPECT_EQ(Get<PFN_SearchReplaceFileLineResultW>("SearchReplaceFileLineResultW")(
                L"", L"", empty[1], empty[2], empty[3], empty[4], L""),
            ansiAnswer);
  EXPECT_EXIT(Get<PFN_SearchReplaceFileLineW>("SearchReplaceFileLineW")(
                  L"", L"", empty[1], empty[2], empty[3], empty[4], L""),
              ::testing::ExitedWithCode(1), "");
  ExpectKeyUnchanged("empty strings");
  ExpectFilesUnchanged("empty strings");
}

TEST_F(BadInput, MalformedAndOverlongPaths) {
  // `name` labels the case in failure messages, which would otherwise have to show paths of up to
  // 33,000 characters.
  struct PathCase {
    const char* name;
    std::string path;
  };
  // The three paths fail for different reasons: characters that Windows forbids in file names, a
  // length over the classic MAX_PATH of 260, and a length over the 32,767 characters that even
  // extended paths allow.
  const PathCase cases[] = {
      {"invalid characters", scratch_ / "a<b>c|d\"e.txt"},
      {"300 characters", LongPath(scratch_.path(), 300)},
      {"33,000 characters", LongPath(scratch_.path(), 33000)},
  };
  auto srfl = Get<PFN_SearchReplaceFileLine>("SearchReplaceFileLine");
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.name);
    char buffer[4096] = "sentinel";
    // WinSpawn takes a writable string and the case is const, so it gets a copy.
    std::string line = c.path;
    char empty[4][1] = {{0}, {0}, {0}, {0}};
    EXPECT_EQ(Get<PFN_direxist>("direxist")(c.path.c_str()), 0);
    EXPECT_EQ(Get<PFN_fileexist>("fileexist")(c.path.c_str()), 0);
    EXPECT_EQ(Get<PFN_GetMailPath>("GetMailPath")(c.path.c_str(), buffer), 0);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(Get<PFN_WinSpawn>("WinSpawn")(&line[0]), 0);
    EXPECT_EQ(Get<PFN_RegisterDll16>("RegisterDll16")(c.path.c_str()), 1);
    EXPECT_EQ(Get<PFN_RegisterDll32>("RegisterDll32")(c.path.c_str()), 1);
    // The plain walk answers 0 even for an impossible install directory. Only its Result form,
    // checked further down, tells the caller that something failed.
    EXPECT_EQ(Get<PFN_UpdateUsersPrefsJsKV>("UpdateUsersPrefsJsKV")(
                  c.path.c_str(), "a", empty[0], empty[1], empty[2], empty[3], "b"),
              0);
    // Just "not 0", since the code may differ from one path to the next. The subkey is opened and
    // not created, so the failed call leaves no new key behind.
    EXPECT_NE(Get<PFN_UpdateRegSecurity>("UpdateRegSecurity")(key_.get(), c.path.c_str(),
                                                             c.path.c_str()),
              0);
    EXPECT_NE(Get<PFN_RegDeleteNameDefault>("RegDeleteNameDefault")(key_.get(), c.path.c_str()),
              0);
    EXPECT_EXIT(srfl(c.path.c_str(), "a", empty[0], empty[1], empty[2], empty[3], "b"),
                ::testing::ExitedWithCode(1), "");

    // The same path from a Unicode caller.
    const std::wstring path = Widened(c.path);
    std::wstring wideLine = path;
    wchar_t wideBuffer[4096] = L"sentinel";
    wchar_t none[4][1] = {{0}, {0}, {0}, {0}};
    EXPECT_EQ(Get<PFN_direxistW>("direxistW")(path.c_str()), 0);
    EXPECT_EQ(Get<PFN_fileexistW>("fileexistW")(path.c_str()), 0);
    EXPECT_EQ(Get<PFN_GetMailPathW>("GetMailPathW")(path.c_str(), wideBuffer), 0);
    EXPECT_EQ(std::wstring(wideBuffer), L"");
    EXPECT_EQ(Get<PFN_WinSpawnW>("WinSpawnW")(&wideLine[0]), 0);
    EXPECT_EQ(Get<PFN_RegisterDll16W>("RegisterDll16W")(path.c_str()), 1);
    EXPECT_EQ(Get<PFN_RegisterDll32W>("RegisterDll32W")(path.c_str()), 1);
    EXPECT_EQ(Get<PFN_UpdateUsersPrefsJsKVW>("UpdateUsersPrefsJsKVW")(
                  path.c_str(), L"a", none[0], none[1], none[2], none[3], L"b"),
              0);
    // Negative where the plain W form above answers 0 for the same arguments.
    EXPECT_LT(Get<PFN_UpdateUsersPrefsJsKVResultW>("UpdateUsersPrefsJsKVResultW")(
                  path.c_str(), L"a", none[0], none[1], none[2], none[3], L"b"),
              0);
    EXPECT_NE(
        Get<PFN_UpdateRegSecurityW>("UpdateRegSecurityW")(key_.get(), path.c_str(), path.c_str()),
        0);
    EXPECT_NE(Get<PFN_RegDeleteNameDefaultW>("RegDeleteNameDefaultW")(key_.get(), path.c_str()), 0);
    EXPECT_LT(Get<PFN_SearchReplaceFileLineResultW>("SearchReplaceFileLineResultW")(
                  path.c_str(), L"a", none[0], none[1], none[2], none[3], L"b"),
              0);
    EXPECT_EXIT(Get<PFN_SearchReplaceFileLineW>("SearchReplaceFileLineW")(
                    path.c_str(), L"a", none[0], none[1], none[2], none[3], L"b"),
                ::testing::ExitedWithCode(1), "");
  }
  ExpectKeyUnchanged("paths");
  ExpectFilesUnchanged("paths");
}

TEST_F(BadInput, HugeStrings) {
  const std::string huge(100000, 'h');
  std::string line = "user_pref(\"x\", \"" + huge + "\");\n";
  // Room for the whole line and 16 more, so the buffer is large enough whatever part of the line
  // is copied.
  std::vector<char> buffer(line.size() + 16, 'z');
  EXPECT_EQ(Get<PFN_ExtractPath>("ExtractPath")(line.c_str(), buffer.data()), 100000);
  // The 100,000 characters fill indexes 0 to 99,999, which puts the terminator at 100,000. The
  // filler one further on shows that the copy stopped there.
  EXPECT_EQ(buffer[100000], '\0');
  EXPECT_EQ(buffer[100001], 'z');
  EXPECT_EQ(Get<PFN_direxist>("direxist")(huge.c_str()), 0);
  EXPECT_EQ(Get<PFN_fileexist>("fileexist")(huge.c_str()), 0);
  std::string command = huge;
  EXPECT_EQ(Get<PFN_WinSpawn>("WinSpawn")(&command[0]), 0);
  // Far beyond the 255 characters a registry key name may have, so the open fails before any value
  // is read.
  EXPECT_NE(Get<PFN_RegDeleteNameDefault>("RegDeleteNameDefault")(key_.get(), huge.c_str()), 0);
  EXPECT_NE(Get<PFN_UpdateRegSecurity>("UpdateRegSecurity")(key_.get(), huge.c_str(), ""), 0);
  // Checked now, because the rest of the test rewrites prefs_ and does not restore it.
  ExpectKeyUnchanged("huge strings");
  ExpectFilesUnchanged("huge strings");

  // The line edit takes keys, conditions and new lines of any length.
  const std::string file = "keep\r\n" + huge + " key\r\nlast\r\n";
  ASSERT_TRUE(WriteFileBytes(prefs_, file));
  std::string cond = huge, mode = "exist", none1, none2;
  // One explicit zero, so that &none1[0] points at a writable, empty C string.
  none1.push_back('\0');
  none2.push_back('\0');
  const std::string newLine = huge + "\n";
  Get<PFN_SearchReplaceFileLine>("SearchReplaceFileLine")(prefs_.c_str(), "key", &cond[0],
                                                          &mode[0], &none1[0], &none2[0],
                                                          newLine.c_str());
  std::string now;
  ASSERT_TRUE(ReadFileBytes(prefs_, &now));
  // Only the middle line holds both the key and the condition, so it alone is dropped ("keep" does
  // not contain "key"). The new line goes to the end, and its \n is stored as \r\n.
  EXPECT_EQ(now, "keep\r\nlast\r\n" + huge + "\r\n");
}

TEST_F(BadInput, HugeStringsToTheWForms) {
  // Units outside ASCII, which take three bytes each in UTF-8.
  const std::wstring huge(100000, L'日');
  const std::wstring line = L"user_pref(\"x\", \"" + huge + L"\");\n";
  // Sized in units, as the result is: the call below must answer 100,000 and not the 300,000 bytes
  // the text takes in UTF-8.
  std::vector<wchar_t> buffer(line.size() + 16, L'z');
  EXPECT_EQ(Get<PFN_ExtractPathW>("ExtractPathW")(line.c_str(), buffer.data()), 100000);
  EXPECT_EQ(buffer[100000], L'\0');
  EXPECT_EQ(buffer[100001], L'z');
  EXPECT_EQ(Get<PFN_direxistW>("direxistW")(huge.c_str()), 0);
  EXPECT_EQ(Get<PFN_fileexistW>("fileexistW")(huge.c_str()), 0);
  std::wstring command = huge;
  EXPECT_EQ(Get<PFN_WinSpawnW>("WinSpawnW")(&command[0]), 0);
  EXPECT_EQ(Get<PFN_RegisterDll16W>("RegisterDll16W")(huge.c_str()), 1);
  EXPECT_EQ(Get<PFN_RegisterDll32W>("RegisterDll32W")(huge.c_str()), 1);
  EXPECT_NE(Get<PFN_RegDeleteNameDefaultW>("RegDeleteNameDefaultW")(key_.get(), huge.c_str()), 0);
  EXPECT_NE(Get<PFN_UpdateRegSecurityW>("UpdateRegSecurityW")(key_.get(), huge.c_str(), L""), 0);
  wchar_t none[4][1] = {{0}, {0}, {0}, {0}};
  // The Result form names the exact cause, a path that is too long, where the other calls above
  // only show that they failed.
  EXPECT_EQ(Get<PFN_UpdateUsersPrefsJsKVResultW>("UpdateUsersPrefsJsKVResultW")(
                huge.c_str(), L"a", none[0], none[1], none[2], none[3], L"b"),
            HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE));
  ExpectKeyUnchanged("huge strings");
  ExpectFilesUnchanged("huge strings");

  // Keys, conditions and new lines of any length, in UTF-8 in the file.
  const std::string hugeUtf8 = [&] {
    // The u8 literal yields the three UTF-8 bytes whatever character set the compiler uses for
    // plain strings, 300,000 bytes in all.
    std::string bytes;
    for (size_t i = 0; i < huge.size(); ++i) bytes += u8"日";
    return bytes;
  }();
  ASSERT_TRUE(WriteFileBytes(prefs_, "keep\r\n" + hugeUtf8 + " key\r\nlast\r\n"));
  std::wstring cond = huge, mode = L"exist", fileCond(1, L'\0'), fileMode(1, L'\0');
  const std::wstring newLine = huge + L"\n";
  // The key is given in capitals while the file has "key", so the expected removal also shows that
  // the W form matches without regard to case.
  Get<PFN_SearchReplaceFileLineW>("SearchReplaceFileLineW")(Widened(prefs_).c_str(), L"KEY",
                                                            &cond[0], &mode[0], &fileCond[0],
                                                            &fileMode[0], newLine.c_str());
  EXPECT_EQ(ReadAll(prefs_), "keep\r\nlast\r\n" + hugeUtf8 + "\r\n");
}

TEST_F(BadInput, PrefsJsThatIsADirectory) {
  const std::string profile = scratch_ / "profile";
  ASSERT_TRUE(CreateDirectoryA(profile.c_str(), nullptr));
  const std::string dirPrefs = profile + "\\prefs.js";
  // A directory bearing the file's name: it exists, so a test for existence passes, but it cannot
  // be opened and read as a file.
  ASSERT_TRUE(CreateDirectoryA(dirPrefs.c_str(), nullptr));
  char buffer[4096] = "sentinel";
  EXPECT_EQ(Get<PFN_GetMailPath>("GetMailPath")(dirPrefs.c_str(), buffer), 0);
  EXPECT_STREQ(buffer, "");

  // The walk finds it (it exists) and the line edit refuses it: status 1.
  const std::string install = scratch_ / "install";
  ASSERT_TRUE(CreateDirectoryA(install.c_str(), nullptr));
  ASSERT_TRUE(InstallKvStore(install + "\\"));
  // The value of `alpha` is the profile folder, and this is what leads the walk to the prefs.js
  // directory inside it.
  ASSERT_TRUE(WriteFileBytes(install + "\\kvstore.txt", "!nolog\nalpha=" + profile + "\n"));
  auto walk = Get<PFN_UpdateUsersPrefsJsKV>("UpdateUsersPrefsJsKV");
  char empty[4][1] = {{0}, {0}, {0}, {0}};
  EXPECT_EXIT(walk(install.c_str(), "a", empty[0], empty[1], empty[2], empty[3], "b"),
              ::testing::ExitedWithCode(1), "");
  EXPECT_EQ(GetFileAttributesA(dirPrefs.c_str()) & FILE_ATTRIBUTE_DIRECTORY,
            static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));

  // The W forms alike; the reporting walk gives the refusal.
  wchar_t wideBuffer[4096] = L"sentinel";
  EXPECT_EQ(Get<PFN_GetMailPathW>("GetMailPathW")(Widened(dirPrefs).c_str(), wideBuffer), 0);
  EXPECT_EQ(std::wstring(wideBuffer), L"");
  wchar_t none[4][1] = {{0}, {0}, {0}, {0}};
  // Access denied is what Windows reports when a directory is opened like an ordinary file. The
  // walk passes that code on instead of skipping the entry.
  EXPECT_EQ(Get<PFN_UpdateUsersPrefsJsKVResultW>("UpdateUsersPrefsJsKVResultW")(
                Widened(install).c_str(), L"a", none[0], none[1], none[2], none[3], L"b"),
            HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
  auto walkW = Get<PFN_UpdateUsersPrefsJsKVW>("UpdateUsersPrefsJsKVW");
  EXPECT_EXIT(walkW(Widened(install).c_str(), L"a", none[0], none[1], none[2], none[3], L"b"),
              ::testing::ExitedWithCode(1), "");
  EXPECT_EQ(GetFileAttributesA(dirPrefs.c_str()) & FILE_ATTRIBUTE_DIRECTORY,
            static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
}

TEST_F(BadInput, BinaryFileOfRandomBytes) {
  // The seed is fixed and the standard defines this generator's sequence, so the bytes, and with
  // them a failure, are the same in every run.
  std::mt19937 random(20261222);
  std::string bytes(256 * 1024, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  // Keep the Ctrl-Z late so that most of the file is read as text.
  for (char& c : bytes) {
    // Removes each Ctrl-Z that came up by chance, so the one placed below is the only one in the
    // file.
    if (c == 26) c = 27;
  }
  // Of the 262,144 bytes, this one sits at index 262,044, which leaves 99 bytes behind the mark.
  bytes[bytes.size() - 100] = 26;
  ASSERT_TRUE(WriteFileBytes(prefs_, bytes));

  // The ANSI form may write at most 4094 characters. The 64 behind them are a guard zone that must
  // keep its filler.
  std::vector<char> buffer(4094 + 64, 'z');
  EXPECT_EQ(Get<PFN_GetMailPath>("GetMailPath")(prefs_.c_str(), buffer.data()), 0);
  // ASSERT stops at the first overwritten position, so one overrun does not produce dozens of
  // messages.
  for (size_t i = 4094; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 'z') << "wrote at " << i;

  char cond[] = "", mode[] = "", fileCond[] = "", fileMode[] = "";
  setupaid::LineEditTexts texts;
  texts.lineKey = "\x80";
  texts.lineCondition = cond;
  texts.lineConditionMode = mode;
  texts.fileCondition = fileCond;
  texts.fileConditionMode = fileMode;
  texts.newLine = "tail\n";
  // The expected bytes come from the same line edit function, called directly in memory. The
  // comparison therefore tests how the export reads, passes on and writes the data, and not
  // whether the editing rules themselves are right.
  const std::string expected = setupaid::EditFileBytes(bytes, texts);
  Get<PFN_SearchReplaceFileLine>("SearchReplaceFileLine")(prefs_.c_str(), "\x80", cond, mode,
                                                          fileCond, fileMode, "tail\n");
  std::string now;
  ASSERT_TRUE(ReadFileBytes(prefs_, &now));
  // EXPECT_TRUE keeps a mismatch from printing two strings of about 256 KB.
  EXPECT_TRUE(now == expected) << "the rewrite differs from the rules' result";
  EXPECT_EQ(now.substr(now.size() - 6), "tail\r\n");

  // The W forms read the file as UTF-8, which it mostly is not: the key's
  // UTF-8 bytes are what is matched, the value is decoded in the ANSI code
  // page, and the bound holds in units.
  ASSERT_TRUE(WriteFileBytes(prefs_, bytes));
  // A file that starts with either byte pair would count as marked UTF-16, and the UTF-8
  // expectations below would not apply.
  ASSERT_NE(bytes.substr(0, 2), "\xFF\xFE") << "the random bytes start like a mark";
  ASSERT_NE(bytes.substr(0, 2), "\xFE\xFF");
  // The bound of the W form is 4095 units, one more than the ANSI form's 4094, so the guard zone
  // starts one later.
  std::vector<wchar_t> wideBuffer(4095 + 64, L'z');
  EXPECT_EQ(Get<PFN_GetMailPathW>("GetMailPathW")(Widened(prefs_).c_str(), wideBuffer.data()), 0);
  for (size_t i = 4095; i < wideBuffer.size(); ++i)
    ASSERT_EQ(wideBuffer[i], L'z') << "wrote at " << i;
  // The wide key is U+0080, which UTF-8 encodes as the two bytes C2 80. The other texts stay as
  // they were, so only the key separates this expectation from the ANSI one.
  texts.lineKey = "\xC2\x80";
  const std::string expectedW = setupaid::EditFileBytes(bytes, texts);
  wchar_t none[4][1] = {{0}, {0}, {0}, {0}};
  EXPECT_EQ(Get<PFN_SearchReplaceFileLineResultW>("SearchReplaceFileLineResultW")(
                Widened(prefs_).c_str(), L"\x80", none[0], none[1], none[2], none[3], L"tail\n"),
            0);
  ASSERT_TRUE(ReadFileBytes(prefs_, &now));
  EXPECT_TRUE(now == expectedW) << "the rewrite differs from the rules' result";
}

TEST_F(BadInput, InvalidKeyHandles) {
  // Null, a made-up value and the file API's invalid handle: none of them is an open key or a
  // predefined root.
  const HKEY handles[] = {nullptr, reinterpret_cast<HKEY>(0x12345678),
                          reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE)};
  for (HKEY h : handles) {
    SCOPED_TRACE(reinterpret_cast<uintptr_t>(h));
    // The first open fails, and both functions return its code unchanged. That is why the exact
    // error can be required here, unlike for the bad paths.
    EXPECT_EQ(Get<PFN_UpdateRegSecurity>("UpdateRegSecurity")(h, "a", "b"), ERROR_INVALID_HANDLE);
    EXPECT_EQ(Get<PFN_RegDeleteNameDefault>("RegDeleteNameDefault")(h, "a"), ERROR_INVALID_HANDLE);
    EXPECT_EQ(Get<PFN_UpdateRegSecurityW>("UpdateRegSecurityW")(h, L"a", L"b"),
              ERROR_INVALID_HANDLE);
    EXPECT_EQ(Get<PFN_RegDeleteNameDefaultW>("RegDeleteNameDefaultW")(h, L"a"),
              ERROR_INVALID_HANDLE);
  }
  ExpectKeyUnchanged("invalid handles");
}

}  // namespace
