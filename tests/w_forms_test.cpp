// The W forms through the real DLL, with names in folders Café, Łódź and 日本,
// which no one ANSI code page holds together. Beside Łódź lie decoys: Lodz,
// and the name the ANSI code page's best-fit conversion makes of Łódź (Lódz
// in 1252), so that a W form whose path went through a code page would touch
// one. Line texts are matched and written in the file's encoding.
#include <windows.h>
#include <sddl.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "exports/owners.h"
#include "exports/setupaid.h"
#include "support/setupaid_test.h"
#include "support/test_key.h"

using namespace setupaid_test;

namespace {

const std::string kUtf8Mark = "\xEF\xBB\xBF";
const std::string kUtf16Mark = "\xFF\xFE";

// The buffer allows four bytes a unit, more than UTF-8 needs: one unit gives at most three bytes,
// and a surrogate pair gives four for its two units. The length is passed explicitly, so zeros
// inside the text are converted too and no terminator is added.
std::string Utf8(const std::wstring& text) {
  std::string bytes(text.size() * 4, '\0');
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                    &bytes[0], static_cast<int>(bytes.size()), nullptr, nullptr);
  // The call returns 0 on failure and also for an empty text, because it refuses a length of 0.
  // Both end as an empty string here.
  bytes.resize(n > 0 ? n : 0);
  return bytes;
}

// The low byte of each unit goes first, so é (0x00E9) becomes E9 00. No mark is added: callers
// that need a file image put kUtf16Mark in front, while the registry tests use the bare bytes as
// value data.
std::string Utf16Bytes(const std::wstring& text) {
  std::string bytes;
  for (wchar_t unit : text) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

// A Unicode caller's text as it reaches an ANSI form: converted to the ANSI
// code page, best-fit.
std::string Ansi(const std::wstring& text) {
  std::string bytes(text.size() * 2 + 1, '\0');
  const int n = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                    &bytes[0], static_cast<int>(bytes.size()), nullptr, nullptr);
  bytes.resize(n > 0 ? n : 0);
  return bytes;
}

// ANSI bytes as the DLL reads them: in the ANSI code page.
std::wstring FromAnsi(const std::string& bytes) {
  std::wstring text(bytes.size(), L'\0');
  const int n = MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()),
                                    &text[0], static_cast<int>(text.size()));
  text.resize(n > 0 ? n : 0);
  return text;
}

enum class Encoding { kUtf8, kUtf8Marked, kUtf16Le };

// Builds both the starting bytes of a file and the bytes expected after an edit, so that one wide
// text can serve as the test data for three encodings. For é the results are C3 A9, the same
// behind the UTF-8 mark, and E9 00 behind the UTF-16 mark.
std::string Encode(Encoding encoding, const std::wstring& text) {
  switch (encoding) {
    case Encoding::kUtf8:
      return Utf8(text);
    case Encoding::kUtf8Marked:
      return kUtf8Mark + Utf8(text);
    case Encoding::kUtf16Le:
      return kUtf16Mark + Utf16Bytes(text);
  }
  return "";
}

// Text for SCOPED_TRACE, so that a failure inside the nested loops says which encoding was in use.
const char* Name(Encoding encoding) {
  switch (encoding) {
    case Encoding::kUtf8:
      return "UTF-8 without a mark";
    case Encoding::kUtf8Marked:
      return "UTF-8 with its mark";
    case Encoding::kUtf16Le:
      return "UTF-16LE";
  }
  return "";
}

// Every test gets a fresh scratch directory with the three named folders and the decoys in it, and
// its own load of the DLL. Members are destroyed in reverse order of declaration, so dll_ goes
// before scratch_; keep that order when adding members.
class WForms : public ::testing::Test {
 protected:
  void SetUp() override {
    *dll_.put() = LoadSetupaid();
    ASSERT_TRUE(dll_);
    root_ = WideForm(scratch_.path());
    decoys_ = {L"Lodz"};
    const std::wstring bestFit = FromAnsi(Ansi(L"Łódź"));
    // A code page that holds Łódź converts it to itself, and one may also convert it to plain
    // Lodz. Adding either would make the loops below create the same folder twice, and the second
    // CreateDirectoryW would fail the assertion. With code page 1252 the list ends as Lodz and
    // Lódz.
    if (bestFit != L"Łódź" && bestFit != L"Lodz") decoys_.push_back(bestFit);
    for (const wchar_t* name : {L"Café", L"Łódź", L"日本"}) {
      ASSERT_TRUE(CreateDirectoryW((root_ + name).c_str(), nullptr)) << GetLastError();
    }
    for (const std::wstring& name : decoys_) {
      ASSERT_TRUE(CreateDirectoryW((root_ + name).c_str(), nullptr)) << GetLastError();
    }
  }

  // The export by name; by ordinal it must be the same function.
  template <typename Fn>
  Fn Get(const char* name, WORD ordinal) {
    const Fn byName = Export<Fn>(dll_.get(), name);
    // These are EXPECT checks because gtest's ASSERT macros cannot be used in a function that
    // returns a value. A mismatch is recorded and the test goes on.
    EXPECT_NE(byName, nullptr) << name;
    // MAKEINTRESOURCEA puts the ordinal in the low word of the name pointer, which is how
    // GetProcAddress tells an ordinal from a string. Equal addresses prove that both lookups reach
    // one export.
    EXPECT_EQ(reinterpret_cast<FARPROC>(byName),
              GetProcAddress(dll_.get(), MAKEINTRESOURCEA(ordinal)))
        << name << " is not ordinal " << ordinal;
    return byName;
  }
  // No check is made here. The tests use it with ordinals that they also pass to Get, and that
  // call does the checking.
  template <typename Fn>
  Fn ByOrdinal(WORD ordinal) {
    return reinterpret_cast<Fn>(GetProcAddress(dll_.get(), MAKEINTRESOURCEA(ordinal)));
  }

  // Plain joining works because root_ ends with a backslash. The relative part must therefore
  // start with a name, not with a separator.
  std::wstring At(const std::wstring& relative) const { return root_ + relative; }

  ScratchDir scratch_;
  setupaid::UniqueModule dll_;
  std::wstring root_;                 // the scratch directory, with its trailing backslash
  std::vector<std::wstring> decoys_;  // folder names beside Łódź
};

// The four ways to the wide line edit: ordinals 16 and 27, by name and by
// ordinal; ordinal 16 returns nothing, and succeeds here.
using WideEdit = std::function<int(const wchar_t*, const wchar_t*, wchar_t*, wchar_t*, wchar_t*,
                                   wchar_t*, const wchar_t*)>;
struct EditWay {
  std::string name;
  WideEdit edit;
};

// Gives the four functions one signature, so that a test can loop over them and compare each
// result with 0. For the two that return nothing, that 0 comes from the wrapper and says only that
// the call came back; what the edit did has to be read from the file.
std::vector<EditWay> EditWays(PFN_SearchReplaceFileLineW plain, PFN_SearchReplaceFileLineW plain16,
                              PFN_SearchReplaceFileLineResultW result,
                              PFN_SearchReplaceFileLineResultW result27) {
  const auto voidOf = [](PFN_SearchReplaceFileLineW fn) -> WideEdit {
    // The function pointer is captured by value, because the returned WideEdit outlives the call
    // to voidOf and its parameter.
    return [fn](const wchar_t* a, const wchar_t* b, wchar_t* c, wchar_t* d, wchar_t* e, wchar_t* f,
                const wchar_t* g) {
      fn(a, b, c, d, e, f, g);
      return 0;
    };
  };
  return {{"SearchReplaceFileLineW", voidOf(plain)},
          {"ordinal 16", voidOf(plain16)},
          {"SearchReplaceFileLineResultW", result},
          {"ordinal 27", result27}};
}

// Edits of one text in the three encodings the W forms write: the key
// city=Café finds the file's city=Café, the new lines come out in the
// file's encoding, and only A to Z fold. Arguments 3 to 6 come back as
// they went in: the W forms lower copies of their own.
TEST_F(WForms, LineEditsInTheFileEncoding) {
  const auto ways =
      EditWays(Get<PFN_SearchReplaceFileLineW>("SearchReplaceFileLineW", 16),
               ByOrdinal<PFN_SearchReplaceFileLineW>(16),
               Get<PFN_SearchReplaceFileLineResultW>("SearchReplaceFileLineResultW", 27),
               ByOrdinal<PFN_SearchReplaceFileLineResultW>(27));
  const std::wstring original = L"city=Café\r\nname=old\nregion=Łódź 日本\r\n";
  struct Case {
    // Arguments 3 to 6 are the line condition, the line mode, the file condition and the file
    // mode. The expected texts show how they combine: a line that matches is dropped and the new
    // line is appended at the end, so a replaced line moves to the bottom. With a line key the
    // line pair decides, and with an empty key the file pair does.
    const char* name;
    const wchar_t* lineKey;
    const wchar_t* arguments[4];  // 3 to 6 as passed
    const wchar_t* newLine;
    std::wstring want;
  };
  // In the third case CAFÉ is lowered to cafÉ, which the line with café lacks, so the condition
  // fails and the file keeps its bytes. In the fourth, REGION=ŁÓDŹ is lowered to region=ŁÓDŹ,
  // which the file does not hold; notexist is therefore met and the note is added. The \n that
  // ends a new line comes out as \r\n in these files.
  const Case kCases[] = {
      {"plain: city=Café replaced",
       L"city=Café",
       {L"", L"", L"", L""},
       L"name=Café Łódź 日本\n",
       L"name=old\r\nregion=Łódź 日本\r\nname=Café Łódź 日本\r\n"},
      {"line condition exist, in two scripts",
       L"REGION=",
       {L"Łódź 日本", L"EXIST", L"", L""},
       L"region=Kraków\n",
       L"city=Café\r\nname=old\r\nregion=Kraków\r\n"},
      {"only A to Z fold: CAFÉ is not in Café",
       L"city=",
       {L"CAFÉ", L"Exist", L"", L""},
       L"city=x\n",
       L"city=Café\r\nname=old\r\nregion=Łódź 日本\r\n"},
      {"file condition notexist, Ł kept by the lower-casing",
       L"",
       {L"", L"IGNORED Ł", L"REGION=ŁÓDŹ", L"NotExist"},
       L"note=Ł 日本\n",
       L"city=Café\r\nname=old\r\nregion=Łódź 日本\r\nnote=Ł 日本\r\n"},
      {"file condition exist on 日本",
       L"",
       {L"", L"", L"日本", L"exist"},
       L"region=日本 😀\n",
       L"city=Café\r\nname=old\r\nregion=日本 😀\r\n"},
  };
  const std::wstring file = At(L"Łódź\\réglages.ini");
  for (Encoding encoding : {Encoding::kUtf8, Encoding::kUtf8Marked, Encoding::kUtf16Le}) {
    const std::string before = Encode(encoding, original);
    // The decoys get the same bytes as the real file, so an edit that strayed there would match
    // the key and change them. They are written once for an encoding and must stay untouched
    // through all of its cases and ways.
    for (const std::wstring& decoy : decoys_) {
      ASSERT_TRUE(WriteFileBytes(At(decoy + L"\\réglages.ini"), before));
    }
    for (const Case& c : kCases) {
      for (const EditWay& way : ways) {
        SCOPED_TRACE(std::string(Name(encoding)) + ", " + c.name + ", " + way.name);
        // The file is put back before each call, because the call before it may have edited it.
        // Without this the second way would start from the first way's result.
        ASSERT_TRUE(WriteFileBytes(file, before));
        // The forms take these four as writable pointers, so each call gets fresh copies. For an
        // empty string, &arguments[i][0] points at its terminator, which makes it a valid empty
        // argument.
        std::wstring arguments[4];
        for (int i = 0; i < 4; ++i) arguments[i] = c.arguments[i];
        EXPECT_EQ(way.edit(file.c_str(), c.lineKey, &arguments[0][0], &arguments[1][0],
                           &arguments[2][0], &arguments[3][0], c.newLine),
                  0);
        const std::string got = ReadAll(file);
        EXPECT_EQ(got, Encode(encoding, c.want));
        for (int i = 0; i < 4; ++i) {
          EXPECT_EQ(arguments[i], c.arguments[i]) << "argument " << i + 3;
        }
        // The folder must hold the edited file and nothing else, so a temporary or backup file
        // left by the edit fails the test.
        EXPECT_EQ(DirectoryEntries(At(L"Łódź\\")), std::vector<std::wstring>{L"réglages.ini"});
        for (const std::wstring& decoy : decoys_) {
          EXPECT_EQ(ReadAll(At(decoy + L"\\réglages.ini")), before) << "the decoy was edited";
        }
      }
    }
  }
}

// With ASCII texts the W form's edit is the ANSI form's, byte for byte, over
// files of every shape the rules name: line ends, Ctrl-Z, zero bytes, marks,
// refused encodings, and every mode.
TEST_F(WForms, AsciiEditsAreTheAnsiFormsEdits) {
  // The ANSI form is the measure here: no expected text is written down, and the W form must give
  // the same result and the same file bytes for every pairing of the 12 files with the 9 sets of
  // texts.
  const auto ansi = Get<PFN_SearchReplaceFileLineResult>("SearchReplaceFileLineResult", 14);
  const auto wide = Get<PFN_SearchReplaceFileLineResultW>("SearchReplaceFileLineResultW", 27);
  // Widens char by char, which is right for ASCII alone: a byte above 0x7F would not become the
  // character it stands for in any code page.
  const auto u16 = [](const std::string& ascii) {
    return kUtf16Mark + Utf16Bytes(std::wstring(ascii.begin(), ascii.end()));
  };
  // The entries with zero bytes are built with an explicit length, since a std::string made from a
  // bare literal would stop at the first zero. The one that adds a single x to UTF-16 text has an
  // odd number of bytes: 2 for the mark, 28 for 14 units, and 1 more.
  const std::string kFiles[] = {
      "k=1\r\nother=2\r\n",
      "k=1\nother=2\n",
      "k=1\rother=2\r",
      std::string("a\0b\r\nk=1\r\n", 10),
      "a=1\r\n\x1Ak=1\r\n",
      "other=2\r\nk=1",
      "",
      kUtf8Mark + "k=1\r\nother=2\r\n",
      u16("k=1\r\nother=2\n"),
      u16("k=1\r\nother=2\r\n") + "x",
      "\xFE\xFF" + std::string("\0k\0=", 4),
      std::string("\xFF\xFE\0\0k\0\0\0", 8),
  };
  struct Texts {
    const char* lineKey;
    const char* arguments[4];
    const char* newLine;  // may be null
  };
  const Texts kTexts[] = {
      {"K=", {"", "", "", ""}, "k=2\n"},
      {"k=", {"1", "EXIST", "", ""}, "k=3\n"},
      {"k=", {"k=1\n", "NotExist", "", ""}, "k=1\n"},
      {"k=", {"x", "Other", "", ""}, "k=4\n"},
      {"", {"", "", "OTHER", "exist"}, "n\n"},
      {"", {"", "", "zz", "NOTEXIST"}, "n\n"},
      {"", {"", "", "other", "drop"}, ""},
      {"k=", {"", "", "", ""}, "k=2\r\n"},
      {"k=", {"", "", "", ""}, nullptr},
  };
  const std::wstring wideFile = At(L"日本\\same.ini");
  const std::string ansiFile = scratch_ / "same.ini";
  const auto widen = [](const char* text) { return std::wstring(text, text + std::strlen(text)); };
  int index = 0;
  for (const std::string& file : kFiles) {
    for (const Texts& t : kTexts) {
      // The 9 is the number of entries in kTexts and has to change with it. Index 40, for example,
      // is reported as file 4, texts 4, both counted from 0.
      SCOPED_TRACE("file " + std::to_string(index / 9) + ", texts " + std::to_string(index % 9));
      ++index;
      ASSERT_TRUE(WriteFileBytes(ansiFile, file));
      ASSERT_TRUE(WriteFileBytes(wideFile, file));
      std::string narrow[4];
      std::wstring units[4];
      for (int i = 0; i < 4; ++i) {
        narrow[i] = t.arguments[i];
        units[i] = widen(t.arguments[i]);
      }
      // A null new line is a case of its own and must reach both forms as null. The empty string
      // made for it here only fills the variable; the call below picks nullptr instead.
      const std::wstring newLine = t.newLine ? widen(t.newLine) : L"";
      const int ansiResult = ansi(ansiFile.c_str(), t.lineKey, &narrow[0][0], &narrow[1][0],
                                  &narrow[2][0], &narrow[3][0], t.newLine);
      // The widened line key is a temporary, which lives until the end of the full expression and
      // so through the whole call.
      const int wideResult =
          wide(wideFile.c_str(), widen(t.lineKey).c_str(), &units[0][0], &units[1][0], &units[2][0],
               &units[3][0], t.newLine ? newLine.c_str() : nullptr);
      EXPECT_EQ(wideResult, ansiResult);
      EXPECT_EQ(ReadAll(wideFile), ReadAll(ansiFile));
      // The ANSI form lowers its arguments 3 to 6 in place, A to Z only; the
      // W form leaves the caller's as they were.
      for (int i = 0; i < 4; ++i) {
        // The expected lowering is written out by hand instead of calling tolower, so that the
        // locale has no say in it. K becomes k, and a character outside A to Z stays as it is.
        std::string lowered = t.arguments[i];
        for (char& c : lowered) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        EXPECT_EQ(narrow[i], lowered);
        EXPECT_EQ(units[i], widen(t.arguments[i]));
      }
    }
  }
}

// The W forms' failures are the ANSI forms': ordinal 27 reports them, with
// the file as it was; ordinal 16 ends the host with status 1.
TEST_F(WForms, LineEditFailures) {
  const auto edit = Get<PFN_SearchReplaceFileLineResultW>("SearchReplaceFileLineResultW", 27);
  ASSERT_TRUE(WriteFileBytes(At(L"日本\\readonly.ini"), "k=1\r\n"));
  // The read-only attribute lets the file be found and read but makes writing fail, which gives
  // the access-denied row below. The attribute is taken off again after the checks, because
  // Windows does not delete a read-only file with DeleteFile.
  ASSERT_TRUE(SetFileAttributesW(At(L"日本\\readonly.ini").c_str(), FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(WriteFileBytes(At(L"日本\\big-endian.ini"), "\xFE\xFF" + std::string("\0k", 2)));
  struct Failure {
    const wchar_t* path;
    DWORD code;
  };
  // The first two rows differ in what is missing: the file in a folder that exists, or the folder
  // itself. The fourth names a directory where a file is wanted. Each code is expected as an
  // HRESULT, so ERROR_ACCESS_DENIED (5) comes back as 0x80070005.
  const Failure kFailures[] = {
      {L"日本\\日本.ini", ERROR_FILE_NOT_FOUND},
      {L"日本\\none\\日本.ini", ERROR_PATH_NOT_FOUND},
      {L"日本\\readonly.ini", ERROR_ACCESS_DENIED},
      {L"日本", ERROR_ACCESS_DENIED},
      {L"日本\\big-endian.ini", ERROR_NOT_SUPPORTED},
  };
  // The listing is taken after the test files are made and before the first call. Comparing with
  // it after each failure shows both a file created by mistake and one left over from an edit that
  // was given up.
  const std::vector<std::wstring> entries = DirectoryEntries(At(L"日本\\"));
  for (const Failure& f : kFailures) {
    SCOPED_TRACE(f.path);
    // Four writable strings of one unit, each just its terminator: the arguments are empty, but
    // their pointers are real.
    wchar_t empty[4][1] = {{0}, {0}, {0}, {0}};
    EXPECT_EQ(edit(At(f.path).c_str(), L"k=", empty[0], empty[1], empty[2], empty[3], L"k=2\n"),
              HRESULT_FROM_WIN32(f.code));
    EXPECT_EQ(DirectoryEntries(At(L"日本\\")), entries);
  }
  EXPECT_EQ(ReadAll(At(L"日本\\readonly.ini")), "k=1\r\n");
  SetFileAttributesW(At(L"日本\\readonly.ini").c_str(), FILE_ATTRIBUTE_NORMAL);

  // These run in a child process because a failure ends the process that made the call; made
  // directly, it would end the test program. A name that starts with # asks the tool for the
  // export with that ordinal.
  for (const wchar_t* form : {L"SearchReplaceFileLineW", L"#16"}) {
    SCOPED_TRACE(form);
    const ChildResult r =
        RunToolW({form, At(L"日本\\日本.ini"), L"k=", L"", L"", L"", L"", L"k=2"});
    EXPECT_EQ(r.exitCode, 1u) << r.output;
    EXPECT_EQ(DirectoryEntries(At(L"日本\\")), entries);
  }
}

TEST_F(WForms, GetMailPathDecodesTheValue) {
  const auto byName = Get<PFN_GetMailPathW>("GetMailPathW", 22);
  const auto byOrdinal = ByOrdinal<PFN_GetMailPathW>(22);
  // After the C++ escapes are taken away, this holds doubled backslashes, as a preferences file
  // writes them. The expected values have single ones, so the test also covers their halving.
  const std::string line = "user_pref(\"mail.directory\", \"C:\\\\Users\\\\";
  struct Case {
    const char* name;
    const wchar_t* path;
    std::string file;
    std::wstring want;
  };
  // In the third case the byte E9 is followed by a backslash, which is not valid UTF-8, and so the
  // line is read in the ANSI code page. What that gives depends on the machine, so the expected
  // text is made with FromAnsi. The fourth case overwrites the third one's file, and an empty file
  // text means that no file is written.
  const Case kCases[] = {
      {"UTF-8", L"Café\\prefs.js", "// x\n" + line + u8"José\\\\Mail\");\r\n",
       L"C:\\Users\\José\\Mail"},
      {"UTF-8 with its mark, outside any ANSI code page", L"日本\\prefs.js",
       kUtf8Mark + line + u8"Łukasz\\\\日本 😀\");\n", L"C:\\Users\\Łukasz\\日本 😀"},
      {"an older file in the ANSI code page", L"Łódź\\prefs.js", line + "Jos\xE9\\\\Mail\");\n",
       L"C:\\Users\\" + FromAnsi("Jos\xE9") + L"\\Mail"},
      {"no mention", L"Łódź\\prefs.js", "user_pref(\"a\", \"b\");\n", L""},
      {"missing file", L"日本\\none.js", "", L""},
  };
  // The third case's expected text comes from a helper of this test. Where the code page is known,
  // the helper is checked against a literal, so that a faulty conversion could not agree with
  // itself.
  if (GetACP() == 1252) {
    EXPECT_EQ(kCases[2].want, L"C:\\Users\\José\\Mail");
  }
  for (const Case& c : kCases) {
    for (const PFN_GetMailPathW get : {byName, byOrdinal}) {
      SCOPED_TRACE(std::string(c.name) + (get == byName ? "" : ", by ordinal"));
      if (!c.file.empty()) {
        ASSERT_TRUE(WriteFileBytes(At(c.path), c.file));
      }
      // The buffer is filled with a unit that none of the values contains. C:\\Users\\José\\Mail
      // takes 18 units and its zero stands at index 18, so index 19 must still hold the filler.
      // Where there is no value, the zero is at index 0 and index 1 is checked.
      std::vector<wchar_t> buffer(64, L'\xBEEF');
      EXPECT_EQ(get(At(c.path).c_str(), buffer.data()), 0);
      EXPECT_EQ(std::wstring(buffer.data()), c.want);
      EXPECT_EQ(buffer[c.want.size() + 1], L'\xBEEF') << "wrote past the zero";
    }
  }
}

// The bound is in units. The longest value a piece holds is 4093 bytes:
// "mail.directory" and what follows it up to the piece's 4095th byte. From
// single bytes it gives as many units, from UTF-8's longer sequences fewer.
TEST_F(WForms, GetMailPathWritesAtMost4094Units) {
  const auto get = Get<PFN_GetMailPathW>("GetMailPathW", 22);
  // 2039 characters of two bytes make 4078, and the v added below brings the tail to 4079 bytes
  // without cutting a character in two. The value then has 14 + 2039 + 1 = 2054 units, against
  // 4093 for the ASCII case.
  std::string twoByte;
  std::wstring twoByteWant;
  for (int i = 0; i < 2039; ++i) {
    twoByte += u8"é";
    twoByteWant += L'é';
  }
  struct Case {
    const char* name;
    std::string tail;  // the 4079 bytes after the name
    std::wstring want;
  };
  const Case kCases[] = {
      {"ASCII", std::string(4079, 'v'), L"mail.directory" + std::wstring(4079, L'v')},
      {"UTF-8 of two bytes a character", twoByte + "v", L"mail.directory" + twoByteWant + L"v"},
      {"the ANSI code page", std::string(4079, '\xE9'),
       L"mail.directory" + FromAnsi(std::string(4079, '\xE9'))},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.tail.size(), 4079u);
    // The comma and the quote take 2 bytes, mail.directory 14 and the tail 4079, which is exactly
    // 4095. The 100 x that follow lie beyond the piece, with the closing quote after them, so an x
    // in the result would mean that too much was read.
    ASSERT_TRUE(WriteFileBytes(At(L"日本\\prefs.js"),
                               ",\"mail.directory" + c.tail + std::string(100, 'x') + "\"\n"));
    std::vector<wchar_t> buffer(4200, L'\xBEEF');
    EXPECT_EQ(get(At(L"日本\\prefs.js").c_str(), buffer.data()), 0);
    EXPECT_EQ(std::wstring(buffer.data()), c.want);
    // This is an ASSERT so that an overrun is reported once, at its first unit, instead of for
    // each unit of the rest of the buffer.
    for (size_t i = c.want.size() + 1; i < buffer.size(); ++i) {
      ASSERT_EQ(buffer[i], L'\xBEEF') << "wrote at " << i;
    }
  }
}

TEST_F(WForms, ExtractPathCountsUnits) {
  const auto byName = Get<PFN_ExtractPathW>("ExtractPathW", 21);
  const auto byOrdinal = ByOrdinal<PFN_ExtractPathW>(21);
  struct Case {
    const wchar_t* line;
    std::wstring want;
  };
  // The second line holds four backslashes between the emoji and é, and they come out as two. The
  // expected return value is therefore 2 + 2 + 1 = 5: two units for the emoji's surrogate pair,
  // two backslashes and one é.
  const Case kCases[] = {
      {L"user_pref(\"mail.directory\", \"C:\\\\Users\\\\Łukasz\\\\日本\");\n",
       L"C:\\Users\\Łukasz\\日本"},
      {L"x, \"😀\\\\\\\\é\"", L"😀\\\\é"},  // two units for the emoji
      {L"Łódź, 日本", L""},               // no quote
      {L"no comma \"Łódź\"", L""},
  };
  for (const Case& c : kCases) {
    for (const PFN_ExtractPathW extract : {byName, byOrdinal}) {
      SCOPED_TRACE(c.line);
      std::vector<wchar_t> buffer(64, L'\xBEEF');
      EXPECT_EQ(extract(c.line, buffer.data()), static_cast<int>(c.want.size()));
      // Without a value ExtractPathW returns 0 and leaves the buffer alone, not even writing a
      // terminator. GetMailPathW differs: it writes an empty string when it finds nothing.
      if (c.want.empty()) {
        EXPECT_EQ(buffer[0], L'\xBEEF') << "wrote for no value";
      } else {
        EXPECT_EQ(std::wstring(buffer.data()), c.want);
        EXPECT_EQ(buffer[c.want.size() + 1], L'\xBEEF');
      }
    }
  }
}

// Despite its name, direxistW also answers 1 for an ordinary file, and it answers 0 for a
// wildcard. fileexistW accepts wildcards but does not count directories, so 日本\\* gives 0 while サブ
// is the one thing in that folder.
TEST_F(WForms, PathProbes) {
  const auto direxistW = Get<PFN_direxistW>("direxistW", 18);
  const auto fileexistW = Get<PFN_fileexistW>("fileexistW", 19);
  ASSERT_TRUE(WriteFileBytes(At(L"Café\\ab.ini"), "x"));
  ASSERT_TRUE(WriteFileBytes(At(L"Łódź\\réglages.ini"), "x"));
  ASSERT_TRUE(CreateDirectoryW(At(L"日本\\サブ").c_str(), nullptr));
  struct Case {
    const wchar_t* path;
    int direxist;
    int fileexist;
  };
  const Case kCases[] = {
      {L"Łódź", 1, 0},  // a directory that is not hidden
      {L"日本\\サブ", 1, 0},     {L"Łódź\\réglages.ini", 1, 1},
      {L"Café\\日本.ini", 0, 0},  // no ? wildcard in it, so ab.ini does not count
      {L"Café\\*.ini", 0, 1},    {L"日本\\*", 0, 0},  // only a directory there
      {L"日本\\nothing", 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(direxistW(At(c.path).c_str()), c.direxist);
    EXPECT_EQ(fileexistW(At(c.path).c_str()), c.fileexist);
  }
  // The same path gave 0 and 0 in the loop above. Now that the file exists both answer 1, which
  // shows that the earlier zeros came from the missing file and not from a name that could not be
  // looked up.
  ASSERT_TRUE(WriteFileBytes(At(L"Café\\日本.ini"), "x"));
  EXPECT_EQ(fileexistW(At(L"Café\\日本.ini").c_str()), 1);
  EXPECT_EQ(direxistW(At(L"Café\\日本.ini").c_str()), 1);
}

// A directory below root (which ends with a backslash) whose path is
// `length` units long, its parts named outside the ANSI code page.
std::wstring MakeLongDirectory(const std::wstring& root, size_t length) {
  const std::wstring part = L"日本Łódź-";
  std::wstring path = root;
  // Each full part adds 81 units with its backslash, and the margin of 100 leaves between 20 and
  // 100 units for the last name, below the 255 that a file system allows. With a root of 60 units
  // and a length of 300 the path grows to 141 and then 222, and the last name takes 78.
  while (path.size() + 100 < length) {
    path += part + std::wstring(80 - part.size(), L'x') + L'\\';
    CreateDirectoryW((L"\\\\?\\" + path).c_str(), nullptr);
  }
  path += part + std::wstring(length - path.size() - part.size(), L'd');
  CreateDirectoryW((L"\\\\?\\" + path).c_str(), nullptr);
  return path;
}

// Paths past MAX_PATH work in the W forms as in the ANSI ones: absolute,
// in the \\?\ form, and relative to the current directory.
TEST_F(WForms, PathsPastMaxPath) {
  const auto direxistW = Get<PFN_direxistW>("direxistW", 18);
  const auto fileexistW = Get<PFN_fileexistW>("fileexistW", 19);
  const auto getMailPath = Get<PFN_GetMailPathW>("GetMailPathW", 22);
  const auto edit = Get<PFN_SearchReplaceFileLineResultW>("SearchReplaceFileLineResultW", 27);
  wchar_t current[MAX_PATH];
  ASSERT_TRUE(GetCurrentDirectoryW(MAX_PATH, current));
  // The relative paths below are resolved against the current directory, so it is set to the
  // scratch root. It is put back at the end of the test because Windows will not remove a
  // directory that is some process's current one.
  ASSERT_TRUE(SetCurrentDirectoryW(root_.c_str()));
  const std::string prefs = u8"user_pref(\"mail.directory\", \"C:\\\\Łódź\");\r\nk=1\r\n";
  int n = 0;
  // MAX_PATH is 260 and counts the terminating zero, so 259 is the longest path that fits the old
  // limit. The first three lengths lie on both sides of it, and the last two lie well beyond.
  for (size_t length : {259u, 260u, 261u, 300u, 1000u}) {
    for (const char* form : {"absolute", "\\\\?\\ form", "relative"}) {
      SCOPED_TRACE(std::string(form) + ", " + std::to_string(length));
      const bool relative = form[0] == 'r';
      const bool longForm = form[0] == '\\';
      const std::wstring root = At(L"long" + std::to_wstring(++n) + L"\\");
      ASSERT_TRUE(CreateDirectoryW(root.c_str(), nullptr));
      const size_t fileLength = relative ? root_.size() + length : longForm ? length - 4 : length;
      const std::wstring name = L"設定fffffff.js";
      // The file name has 12 units and its backslash is one more. For an absolute path of 260 the
      // directory is therefore 247 units long.
      const std::wstring dir = MakeLongDirectory(root, fileLength - name.size() - 1);
      const std::wstring file = dir + L"\\" + name;
      ASSERT_EQ(file.size(), fileLength);
      ASSERT_TRUE(WriteFileBytes(L"\\\\?\\" + file, prefs));
      // Turns a full path into the form under test. For a relative path it drops root_ together
      // with its trailing backslash, which leaves a path that starts with the folder name.
      const auto passed = [&](const std::wstring& path) {
        if (relative) return path.substr(root_.size());
        return longForm ? L"\\\\?\\" + path : path;
      };
      ASSERT_EQ(passed(file).size(), length);

      EXPECT_EQ(direxistW(passed(file).c_str()), 1);
      EXPECT_EQ(direxistW(passed(dir).c_str()), 1);
      // One more unit at the end names a file that does not exist. At length 259 this also takes
      // the string across the limit, where the answer still has to be 0.
      EXPECT_EQ(direxistW(passed(file + L"x").c_str()), 0);
      EXPECT_EQ(fileexistW(passed(file).c_str()), 1);
      EXPECT_EQ(fileexistW(passed(dir + L"\\*.js").c_str()), 1);
      EXPECT_EQ(fileexistW(passed(dir + L"\\*.txt").c_str()), 0);
      wchar_t value[4096];
      EXPECT_EQ(getMailPath(passed(file).c_str(), value), 0);
      EXPECT_EQ(std::wstring(value), L"C:\\Łódź");
      wchar_t empty[4][1] = {{0}, {0}, {0}, {0}};
      EXPECT_EQ(
          edit(passed(file).c_str(), L"k=", empty[0], empty[1], empty[2], empty[3], L"k=日本\n"),
          0);
      EXPECT_EQ(ReadAll(L"\\\\?\\" + file),
                u8"user_pref(\"mail.directory\", \"C:\\\\Łódź\");\r\nk=日本\r\n");
      EXPECT_EQ(DirectoryEntries(L"\\\\?\\" + dir + L"\\"), std::vector<std::wstring>{name});
    }
  }
  SetCurrentDirectoryW(current);
}

// What an ANSI form makes of a Unicode caller's names, best-fit converted:
// Łódź names a decoy, and 日本 becomes ?? wildcards. These are the hazards
// that the W forms are for.
TEST_F(WForms, AnAnsiCallerReachesOtherNames) {
  const std::wstring bestFit = FromAnsi(Ansi(L"Łódź"));
  // The test needs both conversions to lose something. A code page that holds Łódź, or one that
  // holds 日本, would make the ANSI form reach the right name, so there is nothing to show there and
  // the test is skipped.
  if (bestFit == L"Łódź" || Ansi(L"日本") != "??") {
    GTEST_SKIP() << "ANSI code page " << GetACP() << " converts Łódź to " << Ansi(L"Łódź")
                 << " and 日本 to " << Ansi(L"日本");
  }
  ASSERT_TRUE(WriteFileBytes(At(L"Café\\ab.ini"), "x"));
  EXPECT_EQ(Get<PFN_fileexist>("fileexist", 5)(Ansi(At(L"Café\\日本.ini")).c_str()), 1);
  EXPECT_EQ(Get<PFN_fileexistW>("fileexistW", 19)(At(L"Café\\日本.ini").c_str()), 0);

  ASSERT_TRUE(WriteFileBytes(At(L"Łódź\\réglages.ini"), "k=1\r\n"));
  ASSERT_TRUE(WriteFileBytes(At(bestFit + L"\\réglages.ini"), "k=1\r\n"));
  char empty[4][1] = {{0}, {0}, {0}, {0}};
  EXPECT_EQ(Get<PFN_SearchReplaceFileLineResult>("SearchReplaceFileLineResult", 14)(
                Ansi(At(L"Łódź\\réglages.ini")).c_str(), "k=", empty[0], empty[1], empty[2],
                empty[3], "k=2\n"),
            0);
  EXPECT_EQ(ReadAll(At(bestFit + L"\\réglages.ini")), "k=2\r\n") << "the ANSI form edits the decoy";
  EXPECT_EQ(ReadAll(At(L"Łódź\\réglages.ini")), "k=1\r\n");
}

// A window of a Unicode program: WinSpawnW serves its messages with the
// wide functions, so a character outside the ANSI code page arrives whole.
// The window ends the program that WinSpawnW waits for once the character
// came, and notes where that program was started from.
struct SpawnProbe {
  wchar_t received = 0;
  std::wstring image;
};

// Returns the process id of a child with that file name, compared without regard to case, or 0 if
// there is none or the snapshot fails. If several match, the last one listed wins. It works on
// locals alone, so the poster thread and the window procedure can both call it.
DWORD ChildOf(DWORD parent, const wchar_t* exe) {
  DWORD found = 0;
  setupaid::UniqueFile snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return 0;
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless dwSize holds the size of the structure.
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
       more = Process32NextW(snapshot.get(), &entry)) {
    if (entry.th32ParentProcessID == parent && lstrcmpiW(entry.szExeFile, exe) == 0) {
      found = entry.th32ProcessID;
    }
  }
  return found;
}

LRESULT CALLBACK ProbeWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CHAR) {
    // The probe's address is put in the window's user data after CreateWindowExW has returned.
    // Messages sent during creation find no probe yet, and they go to DefWindowProcW without
    // looking for one.
    auto* probe = reinterpret_cast<SpawnProbe*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    probe->received = static_cast<wchar_t>(wParam);
    // The two rights match the two uses below: reading the image path and ending the process. If
    // ChildOf finds nothing it returns 0, OpenProcess fails for that id, and the block is skipped.
    setupaid::UniqueHandle child(OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION,
                                             FALSE,
                                             ChildOf(GetCurrentProcessId(), L"spawn_sleep.exe")));
    if (child) {
      wchar_t image[MAX_PATH];
      DWORD size = MAX_PATH;
      // The path is read before the process is ended. On return, size holds the count of units
      // without the zero, which is what assign needs.
      if (QueryFullProcessImageNameW(child.get(), 0, image, &size))
        probe->image.assign(image, size);
      TerminateProcess(child.get(), 0);
    }
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

TEST_F(WForms, WinSpawnRunsAProgramFromAnyFolder) {
  const auto spawn = Get<PFN_WinSpawnW>("WinSpawnW", 20);
  const std::wstring bin = WideForm(BinDir());
  std::vector<std::wstring> copies = {L"日本\\spawn_exit.exe", L"日本\\spawn_sleep.exe"};
  // spawn_exit.exe is put in the decoys but not in Łódź. A command line that went through a code
  // page would find the decoy's copy and return 1, where the third case expects 0.
  for (const std::wstring& decoy : decoys_) copies.push_back(decoy + L"\\spawn_exit.exe");
  for (const std::wstring& copy : copies) {
    ASSERT_TRUE(
        CopyFileW((bin + copy.substr(copy.find(L'\\') + 1)).c_str(), At(copy).c_str(), FALSE));
  }
  struct Case {
    std::wstring commandLine;
    int result;
  };
  const Case kCases[] = {
      {QuoteArg(At(L"日本\\spawn_exit.exe")) + L" 3", 1},
      {QuoteArg(At(L"日本\\missing.exe")), 0},
      {QuoteArg(At(L"Łódź\\spawn_exit.exe")), 0},  // only the decoy holds one
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.commandLine);
    // WinSpawnW takes a writable command line, so it gets a copy and the case itself stays
    // constant.
    std::wstring line = c.commandLine;
    EXPECT_EQ(spawn(&line[0]), c.result);
  }

  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = ProbeWindowProc;
  // Registering the class and creating the window with the W functions makes this a Unicode
  // window, whose procedure receives WM_CHAR as a UTF-16 unit. It is created without WS_VISIBLE,
  // so nothing appears on the screen.
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"WinSpawnWProbe";
  RegisterClassW(&windowClass);
  SpawnProbe probe;
  HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"Łódź", WS_OVERLAPPEDWINDOW, 0, 0,
                                100, 100, nullptr, nullptr, windowClass.hInstance, nullptr);
  ASSERT_NE(window, nullptr);
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&probe));
  // The character is posted once the program runs, and the program sleeps
  // far longer than any wait here: only the message ends it early.
  std::atomic<bool> posted{false}, returned{false};
  // WinSpawnW blocks the test's thread, so another thread has to watch for the child and post the
  // character. It also watches returned: if the program could not be started, no child would ever
  // appear, and the join below would wait forever.
  std::thread poster([&] {
    while (!returned && !ChildOf(GetCurrentProcessId(), L"spawn_sleep.exe")) Sleep(10);
    if (!returned) posted = PostMessageW(window, WM_CHAR, L'Ł', 0) != FALSE;
  });
  std::wstring line = QuoteArg(At(L"日本\\spawn_sleep.exe")) + L" 120000";
  EXPECT_EQ(spawn(&line[0]), 1);
  // This must come before the join, since it is what ends the poster's loop when no child was
  // seen.
  returned = true;
  poster.join();
  EXPECT_TRUE(posted);
  EXPECT_EQ(probe.received, L'Ł');
  EXPECT_EQ(probe.image, At(L"日本\\spawn_sleep.exe"));
  // The window's user data points at the local probe, so the window has to go before the test
  // returns.
  DestroyWindow(window);
}

// The fixture components count their entry's calls in REGISTER_COUNT_FILE.
TEST_F(WForms, RegisterDllLoadsComponentsFromAnyFolder) {
  const auto register16 = Get<PFN_RegisterDll16W>("RegisterDll16W", 23);
  const auto register32 = Get<PFN_RegisterDll32W>("RegisterDll32W", 24);
  const std::wstring bin = WideForm(BinDir());
  // The decoy's component has no entry by that name: a call that reached it
  // would count nothing.
  ASSERT_TRUE(
      CopyFileW((bin + L"register_counts.dll").c_str(), At(L"Łódź\\component.dll").c_str(), FALSE));
  for (const std::wstring& decoy : decoys_) {
    ASSERT_TRUE(CopyFileW((bin + L"register_no_entry.dll").c_str(),
                          At(decoy + L"\\component.dll").c_str(), FALSE));
  }
  // A component whose own DLL lies only beside it.
  for (const wchar_t* name : {L"register_needs_dep.dll", L"register_dependency.dll"}) {
    ASSERT_TRUE(CopyFileW((bin + L"..\\beside\\" + name).c_str(),
                          At(L"日本\\" + std::wstring(name)).c_str(), FALSE));
  }
  // The path is handed over in an environment variable of this process, which the components can
  // read because they are loaded into it. The variable is removed at the end so that later tests
  // do not count into this file.
  const std::string counter = scratch_ / "calls";
  SetEnvironmentVariableA("REGISTER_COUNT_FILE", counter.c_str());
  struct Case {
    const wchar_t* path;
    int result;
    size_t calls;
  };
  // The second component loads only if its own folder is searched for the DLL it depends on,
  // because that DLL was copied nowhere else by this test. A component that cannot be loaded gives
  // 1 and no calls.
  const Case kCases[] = {
      {L"Łódź\\component.dll", 0, 1},
      {L"日本\\register_needs_dep.dll", 0, 1},
      {L"日本\\missing.dll", 1, 0},
  };
  for (const PFN_RegisterDll16W call : {register16, register32}) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::wstring(call == register16 ? L"RegisterDll16W, " : L"RegisterDll32W, ") +
                   c.path);
      // The counter is deleted before each call, so its size belongs to that call alone. If no
      // component ran there is no file to read, the string stays empty, and its size of 0 is the
      // expected count.
      DeleteFileA(counter.c_str());
      EXPECT_EQ(call(At(c.path).c_str()), c.result);
      std::string calls;
      ReadFileBytes(counter, &calls);
      EXPECT_EQ(calls.size(), c.calls);
      EXPECT_EQ(GetModuleHandleW(At(c.path).c_str()), nullptr) << "left loaded";
      // The dependency has to be gone as well: it came in with the component and should leave with
      // it once the component is unloaded.
      EXPECT_EQ(GetModuleHandleW(L"register_dependency.dll"), nullptr) << "left loaded";
    }
  }
  SetEnvironmentVariableA("REGISTER_COUNT_FILE", nullptr);
}

// Registry keys named outside the ANSI code page, under the test's own key.
std::wstring WideKey(const std::string& ansiPath, const std::wstring& below) {
  return FromAnsi(ansiPath) + L"\\" + below;
}

// RegCreateKeyExW also creates the keys on the way, so asking for Café\\日本 makes both. A key that
// exists is opened and gives ERROR_SUCCESS too.
LONG CreateWideKey(const std::wstring& path) {
  setupaid::UniqueKey key;
  return RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                         key.put(), nullptr);
}

// The key's default value in bytes, or "<none>", or "<no key>".
std::string DefaultValue(const std::wstring& path) {
  setupaid::UniqueKey key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_QUERY_VALUE, key.put()) !=
      ERROR_SUCCESS) {
    return "<no key>";
  }
  DWORD size = 0;
  // The first query passes no buffer and only learns the size. The second one fills a string of
  // exactly that size.
  if (RegQueryValueExW(key.get(), nullptr, nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS) {
    return "<none>";
  }
  std::string data(size, '\0');
  RegQueryValueExW(key.get(), nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(&data[0]), &size);
  return data;
}

// Opens the key without creating it, so a missing key is returned as an error. The size counts the
// terminator: an empty text is stored as 2 bytes and 日本 as 6.
LONG SetDefault(const std::wstring& path, const std::wstring& text) {
  setupaid::UniqueKey key;
  LONG result = RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_SET_VALUE, key.put());
  if (result != ERROR_SUCCESS) return result;
  return RegSetValueExW(key.get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

// Gives the DACL as SDDL text, so that two keys can be compared with ==. Failures come back as
// marked words, which cannot be mistaken for a descriptor and which show up in the message of a
// failed comparison.
std::string WideKeyDacl(const std::wstring& path) {
  setupaid::UniqueKey key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, READ_CONTROL, key.put()) != ERROR_SUCCESS) {
    return "<no key>";
  }
  DWORD size = 0;
  // This call is expected to fail for want of a buffer; it is made for the size that it stores.
  RegGetKeySecurity(key.get(), DACL_SECURITY_INFORMATION, nullptr, &size);
  std::string descriptor(size, '\0');
  if (RegGetKeySecurity(key.get(), DACL_SECURITY_INFORMATION, &descriptor[0], &size) !=
      ERROR_SUCCESS) {
    return "<unreadable>";
  }
  char* text = nullptr;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorA(
          &descriptor[0], SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
    return "<unconvertible>";
  }
  std::string sddl = text;
  LocalFree(text);
  return sddl;
}

// The key is opened for WRITE_DAC alone, the right that replacing a DACL needs. The descriptor is
// allocated by the conversion and freed with LocalFree, whether or not the key could be opened.
LONG SetWideKeyDacl(const std::wstring& path, const char* sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &descriptor,
                                                            nullptr)) {
    return static_cast<LONG>(GetLastError());
  }
  setupaid::UniqueKey key;
  LONG result = RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, WRITE_DAC, key.put());
  if (result == ERROR_SUCCESS)
    result = RegSetKeySecurity(key.get(), DACL_SECURITY_INFORMATION, descriptor);
  LocalFree(descriptor);
  return result;
}

TEST_F(WForms, RegistryKeysOfAnyName) {
  const auto deleteDefault = Get<PFN_RegDeleteNameDefaultW>("RegDeleteNameDefaultW", 26);
  const auto security = Get<PFN_UpdateRegSecurityW>("UpdateRegSecurityW", 25);
  TestKey test;
  const auto key = [&](const wchar_t* below) { return WideKey(test.path(), below); };
  for (const wchar_t* name : {L"Łódź", L"日本", L"Café\\日本"}) {
    ASSERT_EQ(CreateWideKey(key(name)), ERROR_SUCCESS) << name;
  }
  // The decoy keys get an empty default value, the very kind that the call deletes. A call that
  // went to the wrong key would therefore leave a trace, which the loop after the deletions looks
  // for.
  for (const std::wstring& decoy : decoys_) {
    ASSERT_EQ(CreateWideKey(key(decoy.c_str())), ERROR_SUCCESS);
    ASSERT_EQ(SetDefault(key(decoy.c_str()), L""), ERROR_SUCCESS);
  }
  ASSERT_EQ(SetDefault(key(L"Łódź"), L""), ERROR_SUCCESS);
  ASSERT_EQ(SetDefault(key(L"日本"), L"日本"), ERROR_SUCCESS);
  const std::string emptyDefault(2, '\0');
  ASSERT_EQ(DefaultValue(key(L"Łódź")), emptyDefault);

  struct DeleteCase {
    const wchar_t* subkey;
    LONG result;
    std::string after;
  };
  // An empty default value is deleted. A value with text is kept, and the call still reports
  // success. A missing key gives an error, and the <no key> afterwards shows that the call did not
  // create it.
  const DeleteCase kDeletes[] = {
      {L"Łódź", ERROR_SUCCESS, "<none>"},
      {L"日本", ERROR_SUCCESS, Utf16Bytes(std::wstring(L"日本") + L'\0')},
      {L"日本\\Missing", ERROR_FILE_NOT_FOUND, "<no key>"},
  };
  for (const DeleteCase& c : kDeletes) {
    SCOPED_TRACE(c.subkey);
    EXPECT_EQ(deleteDefault(HKEY_CURRENT_USER, key(c.subkey).c_str()), c.result);
    EXPECT_EQ(DefaultValue(key(c.subkey)), c.after);
  }
  for (const std::wstring& decoy : decoys_) {
    EXPECT_EQ(DefaultValue(key(decoy.c_str())), emptyDefault) << "the decoy lost its value";
  }

  // A protected DACL that gives Everyone full access and the built-in users read access. Being
  // protected, it takes nothing from the parent key, and it leaves this test able to read, change
  // and remove the key.
  const char kShared[] = "D:P(A;;KA;;;WD)(A;;KR;;;BU)";
  ASSERT_EQ(SetWideKeyDacl(key(L"Café\\日本"), kShared), ERROR_SUCCESS);
  const std::string source = WideKeyDacl(key(L"Café\\日本"));
  std::vector<std::string> decoyDacls;
  for (const std::wstring& decoy : decoys_) decoyDacls.push_back(WideKeyDacl(key(decoy.c_str())));
  // The target must start out different, or the comparison after the copy would succeed even if
  // nothing had been copied.
  ASSERT_NE(WideKeyDacl(key(L"Łódź")), source);
  struct CopyCase {
    const wchar_t* source;
    const wchar_t* target;
    LONG result;
  };
  // The two failing copies come first, while the target still has its own DACL: one lacks the
  // target key and the other the source key. The last row does the copy that is checked below.
  const CopyCase kCopies[] = {
      {L"Café\\日本", L"Łódź\\Missing", ERROR_FILE_NOT_FOUND},
      {L"Café\\Missing", L"Łódź", ERROR_FILE_NOT_FOUND},
      {L"Café\\日本", L"Łódź", ERROR_SUCCESS},
  };
  for (const CopyCase& c : kCopies) {
    SCOPED_TRACE(std::wstring(c.source) + L" to " + c.target);
    EXPECT_EQ(security(HKEY_CURRENT_USER, key(c.source).c_str(), key(c.target).c_str()), c.result);
  }
  EXPECT_EQ(WideKeyDacl(key(L"Łódź")), source);
  EXPECT_EQ(WideKeyDacl(key(L"Café\\日本")), source);
  for (size_t i = 0; i < decoys_.size(); ++i) {
    EXPECT_EQ(WideKeyDacl(key(decoys_[i].c_str())), decoyDacls[i]) << "the decoy's DACL changed";
  }
}

// The default values that the ANSI and the W form must treat alike: each
// kind is put on a key for each form, and both calls must answer the same
// and leave the same value.
TEST_F(WForms, RegDeleteNameDefaultDecidesAsTheAnsiForm) {
  const auto ansi = Get<PFN_RegDeleteNameDefault>("RegDeleteNameDefault", 13);
  const auto wide = Get<PFN_RegDeleteNameDefaultW>("RegDeleteNameDefaultW", 26);
  struct Kind {
    const char* name;
    bool set;
    DWORD type;
    std::string data;
  };
  const Kind kKinds[] = {
      {"no default value", false, REG_NONE, ""},
      {"empty string", true, REG_SZ, std::string(2, '\0')},
      {"string of no bytes", true, REG_SZ, ""},
      {"string of one zero byte", true, REG_SZ, std::string(1, '\0')},
      {"two zero units", true, REG_SZ, std::string(4, '\0')},
      {"one character", true, REG_SZ, Utf16Bytes(std::wstring(L"x") + L'\0')},
      {"Ł", true, REG_SZ, Utf16Bytes(std::wstring(L"Ł") + L'\0')},
      {"empty expandable string", true, REG_EXPAND_SZ, std::string(2, '\0')},
      {"number", true, REG_DWORD, std::string(4, '\0')},
      {"binary of no bytes", true, REG_BINARY, ""},
      {"3000 characters", true, REG_SZ, Utf16Bytes(std::wstring(3000, L'a') + L'\0')},
  };
  TestKey test;
  int index = 0;
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.name);
    const std::wstring number = std::to_wstring(index++);
    std::wstring paths[2];
    LONG results[2];
    // Each form gets a key of its own with the same value, because a form may delete what it is
    // given. The key handle is closed at the end of each pass, before either form is called.
    for (int form = 0; form < 2; ++form) {
      paths[form] = WideKey(test.path(), (form ? L"日本 " : L"ansi ") + number);
      setupaid::UniqueKey key;
      ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, paths[form].c_str(), 0, nullptr, 0,
                                KEY_ALL_ACCESS, nullptr, key.put(), nullptr),
                ERROR_SUCCESS);
      if (k.set) {
        ASSERT_EQ(RegSetValueExW(key.get(), nullptr, 0, k.type,
                                 reinterpret_cast<const BYTE*>(k.data.data()),
                                 static_cast<DWORD>(k.data.size())),
                  ERROR_SUCCESS);
      }
    }
    // The first key's own name is ASCII, so this conversion does not change it. As in the file
    // comparison, the ANSI form's answer is the measure and no expected result is written down.
    results[0] = ansi(HKEY_CURRENT_USER, Ansi(paths[0]).c_str());
    results[1] = wide(HKEY_CURRENT_USER, paths[1].c_str());
    EXPECT_EQ(results[1], results[0]);
    EXPECT_EQ(DefaultValue(paths[1]), DefaultValue(paths[0]));
  }
}

// The city line stands in the middle, so its replacement shows twice in the result: the old line
// is gone and the new one is last.
const wchar_t kPrefs[] =
    L"// prefs\r\n"
    L"user_pref(\"city\", \"Café\");\r\n"
    L"user_pref(\"other\", 1);\r\n";

// The walk with the stand-in kvstore32.dll in a folder outside the ANSI code
// page, and another one in the decoy that would list another profile. The
// locations are ANSI, read in the ANSI code page.
TEST_F(WForms, ProfileWalk) {
  const auto walk = Get<PFN_UpdateUsersPrefsJsKVW>("UpdateUsersPrefsJsKVW", 17);
  const auto walk17 = ByOrdinal<PFN_UpdateUsersPrefsJsKVW>(17);
  const auto walkResult = Get<PFN_UpdateUsersPrefsJsKVResultW>("UpdateUsersPrefsJsKVResultW", 28);
  const auto walk28 = ByOrdinal<PFN_UpdateUsersPrefsJsKVResultW>(28);
  const std::string ansiRoot = Ansi(root_);
  const std::string cafe = Ansi(L"Café");
  // The profile locations are written in the ANSI code page, so the folder name has to survive the
  // trip there and back. Otherwise the walk could not reach alpha at all.
  ASSERT_EQ(FromAnsi(cafe), L"Café") << "Café is outside this ANSI code page";

  ASSERT_TRUE(InstallKvStore(At(L"Łódź\\")));
  ASSERT_TRUE(CreateDirectoryW(At(L"Café\\alpha").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(At(L"beta").c_str(), nullptr));
  // One profile location to a line, as name=folder. The two profiles' files are in different
  // encodings, alpha's in UTF-8 and beta's in UTF-16LE, so a single walk has to keep each file's
  // own.
  ASSERT_TRUE(WriteFileBytes(At(L"Łódź\\kvstore.txt"), "alpha=" + ansiRoot + cafe + "\\alpha\r\n" +
                                                           "beta=" + ansiRoot + "beta\r\n"));
  // Each decoy's library would list a profile of its own.
  const std::string decoyPrefs = u8"user_pref(\"city\", \"Café\");\r\n";
  for (const std::wstring& decoy : decoys_) {
    ASSERT_TRUE(InstallKvStore(At(decoy + L"\\")));
    ASSERT_TRUE(CreateDirectoryW(At(decoy + L"\\profile").c_str(), nullptr));
    ASSERT_TRUE(WriteFileBytes(At(decoy + L"\\kvstore.txt"),
                               "decoy=" + ansiRoot + Ansi(decoy) + "\\profile\r\n"));
    ASSERT_TRUE(WriteFileBytes(At(decoy + L"\\profile\\prefs.js"), decoyPrefs));
  }

  const std::wstring newLine = L"user_pref(\"city\", \"Łódź 日本\");\n";
  const std::string alphaWant =
      Utf8(L"// prefs\r\nuser_pref(\"other\", 1);\r\nuser_pref(\"city\", \"Łódź 日本\");\r\n");
  const std::string betaWant = kUtf16Mark + Utf16Bytes(
                                                L"// prefs\r\nuser_pref(\"other\", 1);\r\n"
                                                L"user_pref(\"city\", \"Łódź 日本\");\r\n");
  struct Way {
    const char* name;
    std::function<int(const wchar_t*, const wchar_t*, wchar_t*, wchar_t*, wchar_t*, wchar_t*,
                      const wchar_t*)>
        call;
  };
  const Way kWays[] = {{"UpdateUsersPrefsJsKVW", walk},
                       {"ordinal 17", walk17},
                       {"UpdateUsersPrefsJsKVResultW", walkResult},
                       {"ordinal 28", walk28}};
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.name);
    ASSERT_TRUE(WriteFileBytes(At(L"Café\\alpha\\prefs.js"), Utf8(kPrefs)));
    ASSERT_TRUE(WriteFileBytes(At(L"beta\\prefs.js"), kUtf16Mark + Utf16Bytes(kPrefs)));
    // The log is removed before each call, so finding it afterwards proves that this way called
    // the library.
    DeleteFileW(At(L"Łódź\\kvstore.log").c_str());
    // The line condition is not on the city line, so NotExist is met and the line is replaced. The
    // file condition is not in the file either, and Exist would then forbid the edit; that it
    // happens all the same shows that the file pair is not used when there is a line key.
    std::wstring lineCondition = L"Ł-KEEP", lineMode = L"NotExist", fileCondition = L"Ignored",
                 fileMode = L"Exist";
    EXPECT_EQ(way.call(At(L"Łódź").c_str(), L"\"CITY\"", &lineCondition[0], &lineMode[0],
                       &fileCondition[0], &fileMode[0], newLine.c_str()),
              0);
    EXPECT_EQ(ReadAll(At(L"Café\\alpha\\prefs.js")), alphaWant);
    EXPECT_EQ(ReadAll(At(L"beta\\prefs.js")), betaWant);
    // The caller's strings come back as they went in.
    EXPECT_EQ(lineCondition, L"Ł-KEEP");
    EXPECT_EQ(lineMode, L"NotExist");
    EXPECT_EQ(fileCondition, L"Ignored");
    EXPECT_EQ(fileMode, L"Exist");
    std::string log;
    EXPECT_TRUE(ReadFileBytes(At(L"Łódź\\kvstore.log"), &log)) << "the library was not called";
    EXPECT_EQ(GetModuleHandleW(At(L"Łódź\\kvstore32.dll").c_str()), nullptr) << "left loaded";
    for (const std::wstring& decoy : decoys_) {
      EXPECT_EQ(ReadAll(At(decoy + L"\\profile\\prefs.js")), decoyPrefs);
      EXPECT_FALSE(ReadFileBytes(At(decoy + L"\\kvstore.log"), &log)) << "the decoy's library ran";
    }
  }

  // No library in 日本: nothing done; the reporting form gives the loader's
  // error.
  wchar_t empty[4][1] = {{0}, {0}, {0}, {0}};
  // The plain form returns 0 here just as it does after a successful walk, so its result cannot
  // tell the two apart. The reporting form gives 0x8007007E, made from ERROR_MOD_NOT_FOUND (126).
  EXPECT_EQ(walk(At(L"日本").c_str(), L"k", empty[0], empty[1], empty[2], empty[3], L"n\n"), 0);
  EXPECT_EQ(walkResult(At(L"日本").c_str(), L"k", empty[0], empty[1], empty[2], empty[3], L"n\n"),
            HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));

#ifdef SETUPAID_OTHER_WIDTH_BUILD
  // The stand-in built for the other width, in a folder outside the ANSI
  // code page: it cannot be loaded into this process, which the reporting
  // form tells apart from a missing one; the profile is left as it was.
  ASSERT_TRUE(InstallKvStore(At(L"日本\\"), SETUPAID_OTHER_WIDTH_BUILD "/kvstore"));
  ASSERT_TRUE(WriteFileBytes(At(L"日本\\kvstore.txt"), "alpha=" + ansiRoot + cafe + "\\alpha\r\n"));
  // The loop above left alpha edited, so its first text is put back. An edit by this walk would
  // then change it again and be seen.
  ASSERT_TRUE(WriteFileBytes(At(L"Café\\alpha\\prefs.js"), Utf8(kPrefs)));
  wchar_t none[4][1] = {{0}, {0}, {0}, {0}};
  EXPECT_EQ(
      walk(At(L"日本").c_str(), L"\"CITY\"", none[0], none[1], none[2], none[3], newLine.c_str()),
      0);
  EXPECT_EQ(
      walk28(At(L"日本").c_str(), L"\"CITY\"", none[0], none[1], none[2], none[3], newLine.c_str()),
      HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT));
  EXPECT_EQ(ReadAll(At(L"Café\\alpha\\prefs.js")), Utf8(kPrefs));
  EXPECT_EQ(GetModuleHandleW(At(L"日本\\kvstore32.dll").c_str()), nullptr) << "left loaded";
#endif
}

// setupaid-call hands the W forms their arguments in UTF-16, from the wide
// command line, and prints units outside ASCII as \uHHHH.
TEST_F(WForms, HostToolCallsTheWForms) {
  ASSERT_TRUE(WriteFileBytes(At(L"Łódź\\réglages.ini"), u8"city=Café\r\n"));
  for (const std::wstring& decoy : decoys_) {
    ASSERT_TRUE(WriteFileBytes(At(decoy + L"\\réglages.ini"), u8"city=Café\r\n"));
  }
  // The condition ŁÓDŹ is lowered to ŁÓdŹ, which the city line lacks, so EXIST is not met and the
  // file stays as it is. An argument that starts with @c: has its escapes decoded by the tool,
  // which lets the new line carry a line feed and other scripts in plain ASCII.
  ChildResult r =
      RunToolW({L"SearchReplaceFileLineW", At(L"Łódź\\réglages.ini"), L"city=Café", L"ŁÓDŹ",
                L"EXIST", L"", L"", L"@c:name=\\u0141\\u00f3d\\u017a \\u65e5\\u672c\\n"});
  EXPECT_EQ(r.exitCode, 0u) << r.output;
  // The W form changes none of its arguments.
  EXPECT_EQ(r.output, "SearchReplaceFileLineW: done\r\n");
  // No key line carried ŁÓdŹ: nothing was dropped or added.
  EXPECT_EQ(ReadAll(At(L"Łódź\\réglages.ini")), u8"city=Café\r\n");
  // The same edit by ordinal and without a condition, so this time the line is replaced. The
  // decoys are compared after both runs.
  r = RunToolW({L"#27", At(L"Łódź\\réglages.ini"), L"city=Café", L"", L"", L"", L"",
                L"@c:name=\\u0141\\u00f3d\\u017a \\u65e5\\u672c\\n"});
  EXPECT_EQ(r.exitCode, 0u) << r.output;
  EXPECT_EQ(r.output, "result: 0\r\n");
  EXPECT_EQ(ReadAll(At(L"Łódź\\réglages.ini")), u8"name=Łódź 日本\r\n");
  for (const std::wstring& decoy : decoys_) {
    EXPECT_EQ(ReadAll(At(decoy + L"\\réglages.ini")), u8"city=Café\r\n");
  }

  ASSERT_TRUE(
      WriteFileBytes(At(L"日本\\prefs.js"),
                     u8"user_pref(\"mail.directory\", \"C:\\\\Users\\\\José\\\\日本\");\n"));
  struct Call {
    std::initializer_list<std::wstring> args;
    DWORD exitCode;
    const char* output;
  };
  const Call kCalls[] = {
      {{L"GetMailPathW", At(L"日本\\prefs.js")},
       0,
       "result: 0\r\nbuffer: \"C:\\\\Users\\\\Jos\\u00e9\\\\\\u65e5\\u672c\"\r\n"},
      {{L"ExtractPathW", L"@c:a, \"\\u0141\\x41\""}, 0, "result: 2\r\nbuffer: \"\\u0141A\"\r\n"},
      {{L"#18", At(L"日本")}, 0, "result: 1\r\n"},
      {{L"fileexistW", At(L"日本\\*.js")}, 0, "result: 1\r\n"},
      // The ANSI forms get the ANSI command line, through the code page.
      {{L"direxist", At(L"日本")}, 0, "result: 0\r\n"},
      {{L"direxistW", L"@c:\\u12"}, 2, "setupaid-call: bad escape in '@c:\\u12'\r\n"},
      {{L"direxist", L"@c:\\u0041"}, 2, "setupaid-call: bad escape in '@c:\\u0041'\r\n"},
  };
  for (const Call& c : kCalls) {
    SCOPED_TRACE(*c.args.begin());
    r = RunToolW(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
    EXPECT_EQ(r.output, c.output);
  }
}

}  // namespace
