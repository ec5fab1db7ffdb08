// SearchReplaceFileLine through the real DLL: arguments changed in place, the
// refusals that end the host with status 1, what a rewrite keeps, and that a
// killed rewrite leaves the old file or the new one, never a mix.
#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "exports/owners.h"
#include "exports/setupaid.h"
#include "support/setupaid_test.h"

using namespace setupaid_test;

namespace {

// The key line stands in the middle and is spelled "Key.b" while the tests ask for "key.b", so one
// text shows both that the key matches without regard to case and that the lines around it
// survive.
const char kOld[] = "user_pref(\"a\", 1);\r\nuser_pref(\"Key.b\", 2);\r\nuser_pref(\"c\", 3);\r\n";
// What kOld becomes when "key.b" is replaced without conditions: the second line goes, and the new
// one is added at the end of the file, not where the old one stood.
const char kNew[] = "user_pref(\"a\", 1);\r\nuser_pref(\"c\", 3);\r\nuser_pref(\"key.b\", 9);\r\n";
// It ends in a bare LF, while kNew ends in CR LF: the rewrite is expected to turn each LF of the
// new line into CR LF.
const char kNewLine[] = "user_pref(\"key.b\", 9);\n";

// Gives the DACL in SDDL form, so that two states can be compared as strings. A failure comes back
// as "error" and the Windows code, which then shows up in the message of the failed comparison.
std::string DaclText(const std::string& path) {
  DWORD needed = 0;
  // The call without a buffer is meant to fail; it is made for the size it leaves in needed. If it
  // sets no size, the vector still gets one byte and the second call reports the error.
  GetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &needed);
  std::vector<BYTE> descriptor(needed ? needed : 1);
  if (!GetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION, descriptor.data(), needed,
                        &needed)) {
    return "error " + std::to_string(GetLastError());
  }
  char* text = nullptr;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorA(
          descriptor.data(), SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
    return "error " + std::to_string(GetLastError());
  }
  // The text belongs to the system's local heap, so it is copied before LocalFree releases it.
  std::string result = text;
  LocalFree(text);
  return result;
}

// Replaces the DACL alone; owner, group and attributes stay as they are. The descriptor is
// allocated by the conversion and has to be freed whether or not the file accepts it.
bool SetDacl(const std::string& path, const char* sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &descriptor,
                                                            nullptr)) {
    return false;
  }
  const BOOL set = SetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION, descriptor);
  LocalFree(descriptor);
  return set;
}

// The SID of the user the test runs as, in string form.
std::string CurrentUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return "";
  // Takes over the token, so that every return below closes it.
  setupaid::UniqueHandle owner(token);
  DWORD needed = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &needed);
  std::vector<BYTE> user(needed ? needed : 1);
  if (!GetTokenInformation(token, TokenUser, user.data(), needed, &needed)) return "";
  char* text = nullptr;
  // The SID pointer leads into the user buffer itself, so the buffer must stay alive until the
  // conversion has made its own string.
  if (!ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &text)) {
    return "";
  }
  std::string sid = text;
  LocalFree(text);
  return sid;
}

// Checks which arguments the DLL writes to. The buffers are inspected after the call, and the
// conditions are chosen so that the file stays the same, which keeps the lower-casing apart from
// the edit.
TEST(SearchReplaceFileLine, LowerCasesArgumentsThreeToSixAndRewrites) {
  ScratchDir dir;
  const std::string file = dir / "prefs.js";
  ASSERT_TRUE(WriteFileBytes(file, kOld));
  setupaid::UniqueModule dll(LoadSetupaid());
  ASSERT_TRUE(dll);
  // Hosts may bind by number as well as by name, so ordinal 1 has to lead to the same address as
  // the exported name.
  auto byOrdinal =
      reinterpret_cast<PFN_SearchReplaceFileLine>(GetProcAddress(dll.get(), MAKEINTRESOURCEA(1)));
  ASSERT_NE(byOrdinal, nullptr);
  ASSERT_EQ(byOrdinal, Export<PFN_SearchReplaceFileLine>(dll.get(), "SearchReplaceFileLine"));

  // Writable arrays are needed because the DLL lower-cases in place; a string literal in the place
  // of a condition or mode could fault. The byte C4 lies outside A to Z and has to come back
  // unchanged. The bracket after it also ends the hex escape, which would swallow a following hex
  // digit.
  char lineKey[] = "KEY.B";
  char lineCondition[] = "User_Pref\xC4[";
  char lineConditionMode[] = "EXIST";
  char fileCondition[] = "ZZ-Top";
  char fileConditionMode[] = "NotExist";
  byOrdinal(file.c_str(), lineKey, lineCondition, lineConditionMode, fileCondition,
            fileConditionMode, kNewLine);
  // The key is matched without regard to case, yet the caller's copy keeps its capitals, unlike
  // the four arguments after it.
  EXPECT_STREQ(lineKey, "KEY.B");
  EXPECT_STREQ(lineCondition, "user_pref\xC4[");
  EXPECT_STREQ(lineConditionMode, "exist");
  EXPECT_STREQ(fileCondition, "zz-top");
  EXPECT_STREQ(fileConditionMode, "notexist");
  // No key line carries the condition with its odd bytes, so nothing changes.
  EXPECT_EQ(ReadAll(file), kOld);
}

// The path has no folder part, so the temporary file must be placed by way of the current
// directory. The directory listing then proves that it was renamed or removed.
TEST(SearchReplaceFileLine, RelativePathIsRewrittenAndNoTemporaryFileStays) {
  ScratchDir dir;
  ASSERT_TRUE(WriteFileBytes(dir / "prefs.js", kOld));
  setupaid::UniqueModule dll(LoadSetupaid());
  ASSERT_TRUE(dll);
  auto call = Export<PFN_SearchReplaceFileLine>(dll.get(), "SearchReplaceFileLine");
  ASSERT_NE(call, nullptr);
  char before[MAX_PATH];
  GetCurrentDirectoryA(MAX_PATH, before);
  ASSERT_TRUE(SetCurrentDirectoryA(dir.path().c_str()));
  // Four separate one-byte buffers, each a writable empty string, since the DLL may write to any
  // of these arguments.
  char empty[4][1] = {{0}, {0}, {0}, {0}};
  call("prefs.js", "key.b", empty[0], empty[1], empty[2], empty[3], kNewLine);
  // Put back before any check can leave the test: Windows does not remove a directory that is
  // still a process's current one.
  SetCurrentDirectoryA(before);
  EXPECT_EQ(ReadAll(dir / "prefs.js"), kNew);
  const std::vector<std::string> entries = DirectoryEntries(dir.path());
  ASSERT_EQ(entries.size(), 1u) << "another entry: " << entries.back();
  EXPECT_EQ(entries[0], "prefs.js");
}

TEST(SearchReplaceFileLine, RewriteKeepsDaclAndAttributes) {
  ScratchDir dir;
  const std::string file = dir / "prefs.js";
  ASSERT_TRUE(WriteFileBytes(file, kOld));
  // Only the owner and the system may read it; a rewrite must not open it up.
  const std::string sid = CurrentUserSid();
  ASSERT_FALSE(sid.empty());
  // The P flag blocks inheritance. A file newly created in this folder would normally take the
  // folder's inheritable entries instead, so a replacement that did not carry the DACL over would
  // differ in the comparison below.
  ASSERT_TRUE(SetDacl(file, ("D:P(A;;FA;;;SY)(A;;FA;;;" + sid + ")").c_str())) << GetLastError();
  // Read back from the file and not taken from the string above, because Windows may write the
  // same DACL in a different form.
  const std::string dacl = DaclText(file);
  const DWORD attributes = GetFileAttributesA(file.c_str());
  // The tool turns the escapes after @c: into the characters they stand for, so the DLL receives
  // the same text as kNewLine.
  const ChildResult result = RunTool({"SearchReplaceFileLine", file, "key.b", "", "", "", "",
                                      std::string("@c:user_pref(\\\"key.b\\\", 9);\\n")});
  ASSERT_EQ(result.exitCode, 0u) << result.output;
  EXPECT_EQ(ReadAll(file), kNew);
  EXPECT_EQ(DaclText(file), dacl);
  EXPECT_EQ(GetFileAttributesA(file.c_str()), attributes);
}

// Each case sets up a target that must be refused; the host ends with status 1
// and the target is left as it was.
TEST(SearchReplaceFileLine, RefusalsEndTheHostWithStatusOne) {
  struct Refusal {
    const char* name;
    DWORD attributes;  // set on the file; 0 leaves it as written
    bool makeFile;
    bool makeDirectory;
    const char* pathArgument;  // instead of the target's path when set
  };
  // The null and empty path rows still create prefs.js, although the call is not given its name.
  // That shows that a refused path leaves an unrelated file in the folder alone.
  const Refusal kRefusals[] = {
      {"missing file", 0, false, false, nullptr},
      {"directory", 0, false, true, nullptr},
      {"read-only file", FILE_ATTRIBUTE_READONLY, true, false, nullptr},
      {"hidden file", FILE_ATTRIBUTE_HIDDEN, true, false, nullptr},
      {"system file", FILE_ATTRIBUTE_SYSTEM, true, false, nullptr},
      {"null path", 0, true, false, "@null"},
      {"empty path", 0, true, false, ""},
  };
  for (const Refusal& r : kRefusals) {
    ScratchDir dir;
    const std::string target = dir / "prefs.js";
    if (r.makeFile) {
      ASSERT_TRUE(WriteFileBytes(target, kOld)) << r.name;
    }
    if (r.makeDirectory) {
      ASSERT_TRUE(CreateDirectoryA(target.c_str(), nullptr)) << r.name;
    }
    if (r.attributes) {
      ASSERT_TRUE(SetFileAttributesA(target.c_str(), r.attributes)) << r.name;
    }
    // Taken after the setup. For the missing file this is INVALID_FILE_ATTRIBUTES, and finding the
    // same value afterwards proves that the call did not create the file.
    const DWORD attributes = GetFileAttributesA(target.c_str());
    // Run in a child process, because a refusal ends the process that made the call, which here
    // would be the whole test program.
    const ChildResult result =
        RunTool({"SearchReplaceFileLine", r.pathArgument ? r.pathArgument : target, "key.b", "", "",
                 "", "", "@c:new\\n"});
    EXPECT_EQ(result.exitCode, 1u) << r.name << ": " << result.output;
    EXPECT_EQ(GetFileAttributesA(target.c_str()), attributes) << r.name;
    if (r.makeFile) {
      std::string bytes;
      EXPECT_TRUE(ReadFileBytes(target, &bytes)) << r.name;
      EXPECT_EQ(bytes, kOld) << r.name;
    }
    EXPECT_EQ(DirectoryEntries(dir.path()).size(), (r.makeFile || r.makeDirectory) ? 1u : 0u)
        << r.name;
    // With a directory as target, a stray temporary file could also lie inside it, where the count
    // above would not see it.
    if (r.makeDirectory) {
      EXPECT_TRUE(DirectoryEntries(target + "\\").empty()) << r.name;
    }
  }
}

// No temporary file can be made in the file's folder: the call must end
// with status 1 and leave the file as it was.
TEST(SearchReplaceFileLine, NoTemporaryFileEndsTheHostAndKeepsTheFile) {
  ScratchDir dir;
  const std::string folder = dir / "locked";
  ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
  const std::string file = folder + "\\prefs.js";
  ASSERT_TRUE(WriteFileBytes(file, kOld));
  // The temporary file's name cannot be foreseen, so the folder itself takes
  // no new entry: immutable, even to root.
  const std::string unixFolder = ShellQuote(UnixPath(folder));
  ASSERT_TRUE(RunUnix("chattr +i " + unixFolder));
  const ChildResult result =
      RunTool({"SearchReplaceFileLine", file, "key.b", "", "", "", "", "@c:new\\n"});
  EXPECT_TRUE(RunUnix("chattr -i " + unixFolder));
  EXPECT_EQ(result.exitCode, 1u) << result.output;
  EXPECT_EQ(ReadAll(file), kOld);
  EXPECT_EQ(DirectoryEntries(folder + "\\"), std::vector<std::string>{"prefs.js"});
}

// A child rewriting a large file is killed at random moments: the file then
// holds exactly the old or exactly the new content. So for the W form too,
// on a file in a folder outside the ANSI code page.
TEST(SearchReplaceFileLine, KilledRewriteLeavesOldOrNewContent) {
  ScratchDir dir;
  const std::wstring wideDir = WideForm(dir.path()) + L"Łódź 日本";
  ASSERT_TRUE(CreateDirectoryW(wideDir.c_str(), nullptr));
  std::string old;
  for (int i = 0; i < 150000; ++i) {
    old += "user_pref(\"kill.key." + std::to_string(i % 7) + "\", \"value " + std::to_string(i) +
           "\");\r\n";
  }
  const struct {
    const char* name;
    std::wstring file;
  } kForms[] = {
      {"SearchReplaceFileLine", WideForm(dir / "prefs.js")},
      {"SearchReplaceFileLineW", wideDir + L"\\prefs.js"},
  };
  std::srand(GetCurrentProcessId());
  for (const auto& form : kForms) {
    SCOPED_TRACE(form.name);
    const std::wstring& file = form.file;
    ASSERT_TRUE(WriteFileBytes(file, old));
    const std::wstring command = QuoteArg(WideForm(BinDir() + "setupaid-call.exe")) + L" " +
                                 std::wstring(form.name, form.name + std::strlen(form.name)) +
                                 L" " + QuoteArg(file) +
                                 L" kill.key.3 \"\" \"\" \"\" \"\" @c:new\\n";

    const DWORD started = GetTickCount();
    const ChildResult full = RunChild(command);
    // The length of an undisturbed run sets the window for the kills. If it takes 600 ms, the
    // waits below fall between 300 and 700 ms: half the run plus a random 0 to 400. The window
    // reaches past the end, so some children may finish first.
    const DWORD fullRun = GetTickCount() - started;
    ASSERT_EQ(full.exitCode, 0u) << full.output;
    const std::string rewritten = ReadAll(file);
    // Without a difference between the two texts, the comparison in every trial would hold
    // trivially.
    ASSERT_NE(rewritten, old);

    // bench/kill_rewrite.sh runs this case with many more trials.
    const char* trialsSetting = std::getenv("SETUPAID_KILL_TRIALS");
    const int trials = trialsSetting ? std::atoi(trialsSetting) : 30;
    int sawOld = 0, sawNew = 0;
    for (int trial = 0; trial < trials; ++trial) {
      // An earlier trial may have left the new content, so each one starts again from the old.
      ASSERT_TRUE(WriteFileBytes(file, old));
      STARTUPINFOW startup{};
      startup.cb = sizeof startup;
      startup.dwFlags = STARTF_USESTDHANDLES;  // its output goes nowhere
      setupaid::UniqueProcessInformation child;
      // CreateProcessW may write to its command line, so each trial passes a fresh, terminated
      // copy and leaves the shared string alone.
      std::vector<wchar_t> line(command.begin(), command.end());
      line.push_back(L'\0');
      ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                 &startup, &child.info))
          << GetLastError();
      // The first half is mostly the start of the process; aim past it.
      const DWORD wait = fullRun / 2 + static_cast<DWORD>(std::rand() % (fullRun * 2 / 3 + 1));
      if (WaitForSingleObject(child.info.hProcess, wait) == WAIT_TIMEOUT) {
        TerminateProcess(child.info.hProcess, 0xdead);
      }
      // TerminateProcess returns before the child is gone. The file is read once the process has
      // ended and its handles are closed.
      WaitForSingleObject(child.info.hProcess, INFINITE);
      const std::string now = ReadAll(file);
      sawOld += now == old;
      sawNew += now == rewritten;
      EXPECT_TRUE(now == old || now == rewritten)
          << "trial " << trial << " killed after " << wait << " ms: " << now.size()
          << " bytes, file "
          << (GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES ? "missing" : "present");
    }
    // The tallies are printed and not asserted, since the speed of the machine decides how many
    // kills come before the rename.
    std::printf("%s: full run %lu ms; old content after %d kills, new after %d\n", form.name,
                fullRun, sawOld, sawNew);
  }
}

// The reporting export makes the same edit, and gives each failure back as
// HRESULT_FROM_WIN32 of its code, with the host alive, the file as it was and
// nothing left beside it.
TEST(SearchReplaceFileLineResult, ReportsFailuresInsteadOfEndingTheHost) {
  setupaid::UniqueModule dll(LoadSetupaid());
  ASSERT_TRUE(dll);
  const auto call =
      Export<PFN_SearchReplaceFileLineResult>(dll.get(), "SearchReplaceFileLineResult");
  ASSERT_NE(call, nullptr);
  // As with ordinal 1, number and name must lead to the same function.
  ASSERT_EQ(reinterpret_cast<FARPROC>(call), GetProcAddress(dll.get(), MAKEINTRESOURCEA(14)));
  {
    ScratchDir dir;
    const std::string file = dir / "prefs.js";
    ASSERT_TRUE(WriteFileBytes(file, kOld));
    char empty[3][1] = {{0}, {0}, {0}};
    char mode[] = "NotExist";
    // With an empty line condition the mode does not hold the edit back: the key line is replaced
    // as if no mode were given. The mode is lower-cased all the same.
    EXPECT_EQ(call(file.c_str(), "key.b", empty[0], mode, empty[1], empty[2], kNewLine), 0);
    EXPECT_EQ(ReadAll(file), kNew);
    EXPECT_STREQ(mode, "notexist");
  }

  enum class Make { kNothing, kFile, kReadOnly, kDirectory, kHeld };
  struct Failure {
    const char* name;
    Make make;
    const char* path;  // under the scratch directory
    DWORD code;
  };
  // The first two rows tell a missing file from a missing folder. The codes come back wrapped, so
  // ERROR_FILE_NOT_FOUND, 2, is expected as 0x80070002 and ERROR_SHARING_VIOLATION, 32, as
  // 0x80070020.
  const Failure kFailures[] = {
      {"missing file", Make::kNothing, "prefs.js", ERROR_FILE_NOT_FOUND},
      {"missing folder", Make::kNothing, "none\\prefs.js", ERROR_PATH_NOT_FOUND},
      {"read-only file", Make::kReadOnly, "prefs.js", ERROR_ACCESS_DENIED},
      {"directory", Make::kDirectory, "prefs.js", ERROR_ACCESS_DENIED},
      {"held without sharing past the budget", Make::kHeld, "prefs.js", ERROR_SHARING_VIOLATION},
  };
  for (const Failure& f : kFailures) {
    SCOPED_TRACE(f.name);
    ScratchDir dir;
    const std::string target = dir / f.path;
    setupaid::UniqueProcessInformation holder;
    if (f.make == Make::kDirectory) {
      ASSERT_TRUE(CreateDirectoryA(target.c_str(), nullptr));
    } else if (f.make != Make::kNothing) {
      ASSERT_TRUE(WriteFileBytes(target, kOld));
    }
    if (f.make == Make::kReadOnly) {
      ASSERT_TRUE(SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_READONLY));
    }
    if (f.make == Make::kHeld) {
      ASSERT_TRUE(StartHold(target, 0, 10000, &holder));
    }
    char empty[4][1] = {{0}, {0}, {0}, {0}};
    EXPECT_EQ(call(target.c_str(), "key.b", empty[0], empty[1], empty[2], empty[3], kNewLine),
              HRESULT_FROM_WIN32(f.code));
    // The holder shares the file with nobody, so it has to be gone before the content can be read.
    // In the other rows hProcess stays null.
    if (holder.info.hProcess) {
      TerminateProcess(holder.info.hProcess, 0);
      WaitForExit(holder);
    }
    if (f.make == Make::kFile || f.make == Make::kReadOnly || f.make == Make::kHeld) {
      EXPECT_EQ(ReadAll(target), kOld);
    }
    const size_t made = f.make == Make::kNothing ? 0u : 1u;
    EXPECT_EQ(DirectoryEntries(dir.path()).size(), made);
    // Windows refuses to delete a read-only file, so the attribute is cleared before the folder
    // goes. Where no target was made the call fails, which does no harm.
    SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_NORMAL);
  }
}

// ASCII text as UTF-16LE code units.
std::string U16(const std::string& ascii) {
  // Low byte first, then a zero: "k=1" becomes 6B 00 3D 00 31 00. A char of 80 hex or above would
  // not follow the code page this way. Embedded NULs are kept, as the loop runs over the string's
  // length.
  std::string units;
  for (char c : ascii) {
    units += c;
    units += '\0';
  }
  return units;
}

// UTF-32LE begins with the same two bytes followed by two zeros, so the mark alone does not settle
// the encoding; a refused row below covers that.
const std::string kUtf16Mark = "\xFF\xFE";
const std::string kUtf8Mark = "\xEF\xBB\xBF";

// Files as installers meet them, each edited through the DLL and compared
// byte for byte with what it must hold; refused encodings stay as they were.
TEST(SearchReplaceFileLine, EncodingsByTheirByteOrderMarks) {
  setupaid::UniqueModule dll(LoadSetupaid());
  ASSERT_TRUE(dll);
  const auto call =
      Export<PFN_SearchReplaceFileLineResult>(dll.get(), "SearchReplaceFileLineResult");
  ASSERT_NE(call, nullptr);
  // An ANSI character and the unit it stands for in this code page.
  wchar_t eAcute = 0;
  ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, "\xE9", 1, &eAcute, 1), 1);
  // Low byte first, as in the file. In code page 1252 E9 is U+00E9 and gives E9 00; in 1251 it is
  // U+0439 and gives 39 04. Taking the unit from the system keeps the rows valid under either.
  const std::string eAcuteUnit{static_cast<char>(eAcute & 0xFF), static_cast<char>(eAcute >> 8)};
  struct Case {
    const char* name;
    std::string file;
    const char* lineKey;
    const char* lineCondition;
    const char* lineConditionMode;
    const char* fileCondition;
    const char* fileConditionMode;
    const char* newLine;
    std::string want;  // the file afterwards
    DWORD code;        // what SearchReplaceFileLineResult reports
  };
  // Strings with NULs in this test are built with an explicit length, since a NUL would otherwise
  // end them. In "\0001" the escape takes three octal digits, so it is a NUL followed by the
  // character 1.
  const std::string plain16 = kUtf16Mark + U16("k=1\r\nother=2\r\n");
  // The wanted bytes follow from a few rules. A kept LF becomes CR LF, while a lone CR ends a line
  // and stays. CR LF in newLine grows to CR CR LF, because its LF is expanded too. Ctrl-Z drops
  // itself and all that follows, including an odd last byte; without it that byte moves behind the
  // new line. With notexist, "k=stable" is kept and not added twice, while "k=beta" goes.
  const Case kCases[] = {
      {"UTF-16LE, CR LF", plain16, "k=", "", "", "", "", "k=2\n",
       kUtf16Mark + U16("other=2\r\nk=2\r\n"), 0},
      {"UTF-16LE, LF", kUtf16Mark + U16("k=1\nother=2\n"), "K=", "", "", "", "", "k=2\n",
       kUtf16Mark + U16("other=2\r\nk=2\r\n"), 0},
      {"UTF-16LE, lone CR", kUtf16Mark + U16("k=1\rother=2\r"), "k=", "", "", "", "", "k=2\n",
       kUtf16Mark + U16("other=2\rk=2\r\n"), 0},
      {"UTF-16LE, CR LF in newLine", plain16, "k=", "", "", "", "", "k=2\r\n",
       kUtf16Mark + U16("other=2\r\nk=2\r\r\n"), 0},
      {"UTF-16LE, NUL unit kept", kUtf16Mark + U16(std::string("a\0b\r\nk=1\r\n", 10)), "k=", "",
       "", "", "", "k=2\n", kUtf16Mark + U16(std::string("a\0b\r\nk=2\r\n", 10)), 0},
      {"UTF-16LE, Ctrl-Z ends the text", kUtf16Mark + U16("a=1\r\n\x1Ak=1\r\n") + "x", "k=", "", "",
       "", "", "k=2\n", kUtf16Mark + U16("a=1\r\nk=2\r\n"), 0},
      {"UTF-16LE, an odd last byte stays last", plain16 + "x", "k=", "", "", "", "", "k=2\n",
       kUtf16Mark + U16("other=2\r\nk=2\r\n") + "x", 0},
      {"UTF-16LE, the key in the ANSI code page",
       kUtf16Mark + U16("caf") + eAcuteUnit + U16("=1\r\nx=1\r\n"), "caf\xE9=", "", "", "", "",
       "caf\xE9=2\n", kUtf16Mark + U16("x=1\r\ncaf") + eAcuteUnit + U16("=2\r\n"), 0},
      {"UTF-16LE, only A to Z fold", kUtf16Mark + U16("CAF") + eAcuteUnit + U16("=1\r\n"),
       "CAF\xC9=", "", "", "", "", "n\n", kUtf16Mark + U16("CAF") + eAcuteUnit + U16("=1\r\nn\r\n"),
       0},
      {"UTF-16LE, line condition exist", kUtf16Mark + U16("k=1 old\r\nk=2\r\n"), "k=", "old",
       "exist", "", "", "k=3\n", kUtf16Mark + U16("k=2\r\nk=3\r\n"), 0},
      {"UTF-16LE, line condition notexist, present", kUtf16Mark + U16("k=stable\r\nk=beta\r\n"),
       "k=", "k=stable\n", "notexist", "", "", "k=stable\n", kUtf16Mark + U16("k=stable\r\n"), 0},
      {"UTF-16LE, file condition exist", kUtf16Mark + U16("a=1\r\nmark\r\nb=2\r\n"), "", "", "",
       "MARK", "exist", "new\n", kUtf16Mark + U16("a=1\r\nb=2\r\nnew\r\n"), 0},
      {"UTF-16LE, file condition notexist, absent", plain16, "", "", "", "channel=", "notexist",
       "channel=stable\n", kUtf16Mark + U16("k=1\r\nother=2\r\nchannel=stable\r\n"), 0},
      {"UTF-16LE, the mark alone", kUtf16Mark, "k=", "", "", "", "", "k=2\n",
       kUtf16Mark + U16("k=2\r\n"), 0},
      {"UTF-8 mark, first line dropped", kUtf8Mark + "k=1\r\nother=2\r\n", "k=", "", "", "", "",
       "k=2\n", kUtf8Mark + "other=2\r\nk=2\r\n", 0},
      {"UTF-8 mark, first line kept", kUtf8Mark + "a=1\r\nk=1\r\n", "k=", "", "", "", "", "k=2\n",
       kUtf8Mark + "a=1\r\nk=2\r\n", 0},
      {"UTF-8 mark, not part of the first line", kUtf8Mark + "k=1\r\n", "\xEF\xBB\xBFk", "", "", "",
       "", "n\n", kUtf8Mark + "k=1\r\nn\r\n", 0},
      {"no mark, as ever", "k=1\nother=2\n", "k=", "", "", "", "", "k=2\n", "other=2\r\nk=2\r\n",
       0},
      {"UTF-16BE refused", "\xFE\xFF" + std::string("\0k\0=\0001\0\r\0\n", 10), "k=", "", "", "",
       "", "k=2\n", "\xFE\xFF" + std::string("\0k\0=\0001\0\r\0\n", 10), ERROR_NOT_SUPPORTED},
      {"UTF-32LE refused", std::string("\xFF\xFE\0\0k\0\0\0", 8), "k=", "", "", "", "", "k=2\n",
       std::string("\xFF\xFE\0\0k\0\0\0", 8), ERROR_NOT_SUPPORTED},
      {"UTF-32BE refused", std::string("\0\0\xFE\xFF\0\0\0k", 8), "k=", "", "", "", "", "k=2\n",
       std::string("\0\0\xFE\xFF\0\0\0k", 8), ERROR_NOT_SUPPORTED},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string file = dir / "settings.ini";
    ASSERT_TRUE(WriteFileBytes(file, c.file));
    // Fresh copies, because the DLL lower-cases these in place and the table holds literals. For
    // an empty string &s[0] points at its terminator, which serves as a valid empty argument.
    std::string lineCondition = c.lineCondition, lineConditionMode = c.lineConditionMode;
    std::string fileCondition = c.fileCondition, fileConditionMode = c.fileConditionMode;
    EXPECT_EQ(call(file.c_str(), c.lineKey, &lineCondition[0], &lineConditionMode[0],
                   &fileCondition[0], &fileConditionMode[0], c.newLine),
              c.code ? HRESULT_FROM_WIN32(c.code) : 0);
    const std::string got = ReadAll(file);
    EXPECT_EQ(got, c.want) << "got " << got.size() << " bytes";
    // Checked for the refused rows too: neither outcome may leave a temporary file behind.
    EXPECT_EQ(DirectoryEntries(dir.path()), std::vector<std::string>{"settings.ini"});
  }
  // The same refusal ends the host with status 1 through ordinal 1.
  ScratchDir dir;
  const std::string big = dir / "big-endian.ini";
  ASSERT_TRUE(WriteFileBytes(big, "\xFE\xFF" + std::string("\0k\0=\0001", 6)));
  EXPECT_EQ(RunTool({"SearchReplaceFileLine", big, "k=", "", "", "", "", "@c:k=2\\n"}).exitCode,
            1u);
  EXPECT_EQ(ReadAll(big), "\xFE\xFF" + std::string("\0k\0=\0001", 6));
}

// An edit that gives the file's own bytes writes nothing: the file keeps its
// identity and its times, and no temporary file stays. One that changes it
// is renamed in as ever.
TEST(SearchReplaceFileLine, AnUnchangedFileIsLeftAlone) {
  setupaid::UniqueModule dll(LoadSetupaid());
  ASSERT_TRUE(dll);
  const auto call = Export<PFN_SearchReplaceFileLine>(dll.get(), "SearchReplaceFileLine");
  ASSERT_NE(call, nullptr);
  struct Case {
    const char* name;
    std::string file;
    const char* lineKey;
    const char* lineCondition;
    const char* lineConditionMode;
    const char* fileCondition;
    const char* fileConditionMode;
    const char* newLine;
    bool changes;
  };
  // The first and fifth rows differ in a single line end. Both keep "k=stable" and add nothing,
  // but the LF in the fifth is written as CR LF, so its bytes change and the file has to be
  // replaced.
  const Case kCases[] = {
      {"line condition notexist, the line there", "k=stable\r\nx=1\r\n", "k=", "k=stable\n",
       "notexist", "", "", "k=stable\n", false},
      {"file condition notexist, the text there", "k=1\r\nx=1\r\n", "", "", "", "k=", "notexist",
       "k=2\n", false},
      {"file condition exist, the text absent", "x=1\r\n", "", "", "", "k=", "exist", "k=2\n",
       false},
      {"UTF-16LE with its mark, nothing matched", kUtf16Mark + U16("x=1\r\n"), "", "", "",
       "k=", "notexist", "", false},
      {"an LF line end to become CR LF", "k=stable\nx=1\r\n", "k=", "k=stable\n", "notexist", "",
       "", "k=stable\n", true},
      {"a line dropped", "k=1\r\nx=1\r\n", "k=", "", "", "", "", "", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string file = dir / "app.cfg";
    ASSERT_TRUE(WriteFileBytes(file, c.file));
    // An hour back, so that a rewrite shows in the time.
    BY_HANDLE_FILE_INFORMATION before{}, after{};
    {
      // Setting the time needs FILE_WRITE_ATTRIBUTES. The handle shares nothing, so it must be
      // closed at the end of this block, or the DLL could not open the file.
      setupaid::UniqueFile handle(CreateFileA(file.c_str(), GENERIC_READ | FILE_WRITE_ATTRIBUTES, 0,
                                              nullptr, OPEN_EXISTING, 0, nullptr));
      ASSERT_TRUE(handle);
      FILETIME now;
      GetSystemTimeAsFileTime(&now);
      // FILETIME counts units of 100 ns, so an hour is 3600 times 10,000,000, or 36,000,000,000.
      // Joining the halves into 64 bits lets the subtraction borrow from the high one.
      ULARGE_INTEGER past{{now.dwLowDateTime, now.dwHighDateTime}};
      past.QuadPart -= 36000000000ull;
      const FILETIME earlier{past.LowPart, past.HighPart};
      ASSERT_TRUE(SetFileTime(handle.get(), nullptr, nullptr, &earlier));
      // Read after the time was set, so that before holds the shifted time.
      ASSERT_TRUE(GetFileInformationByHandle(handle.get(), &before));
    }
    std::string lineCondition = c.lineCondition, lineConditionMode = c.lineConditionMode;
    std::string fileCondition = c.fileCondition, fileConditionMode = c.fileConditionMode;
    call(file.c_str(), c.lineKey, &lineCondition[0], &lineConditionMode[0], &fileCondition[0],
         &fileConditionMode[0], c.newLine);
    {
      // Opened again by name, to get whichever file holds the name now: the first one, or a
      // temporary file renamed over it.
      setupaid::UniqueFile handle(CreateFileA(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                              OPEN_EXISTING, 0, nullptr));
      ASSERT_TRUE(handle);
      ASSERT_TRUE(GetFileInformationByHandle(handle.get(), &after));
    }
    // The two halves form the file's index on its volume. A file renamed in brings its own index,
    // so a replacement shows even when the content is the same.
    const bool sameFile = before.nFileIndexHigh == after.nFileIndexHigh &&
                          before.nFileIndexLow == after.nFileIndexLow;
    const bool sameTime = CompareFileTime(&before.ftLastWriteTime, &after.ftLastWriteTime) == 0;
    EXPECT_EQ(sameFile, !c.changes);
    EXPECT_EQ(sameTime, !c.changes);
    if (!c.changes) {
      EXPECT_EQ(ReadAll(file), c.file);
    }
    EXPECT_EQ(DirectoryEntries(dir.path()), std::vector<std::string>{"app.cfg"});
  }
}

}  // namespace
