// The trace through the real DLL: SETUPAID_LOG set in this process (or a
// child's) names a file, or "debugger". Every export's call and result; the
// line edit's decisions; a refusal by the file's attributes; a busy file's
// retries and the edit lock's wait; the profile walk and a kvstore32.dll that
// is missing or lacks a library of its own; four processes tracing to one file; targets that cannot
// be opened; the 16 MB cap; and the lines a debugger receives.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "exports/owners.h"
#include "exports/setupaid.h"
#include "support/setupaid_test.h"

using namespace setupaid_test;

namespace {

// 16 times 1,048,576, which is 16,777,216 bytes.
constexpr unsigned long long kCap = 16ull << 20;
// The text expected at the end of a trace that has reached the cap; the cap test looks for it both
// at the end and anywhere earlier.
const char kStopText[] = "trace stops: the file reached 16 MB";

std::string Utf8(const std::wstring& text) {
  // A UTF-16 unit takes at most three bytes in UTF-8, so four for each is ample. The added byte
  // keeps the address below valid for an empty text.
  std::string bytes(text.size() * 4 + 1, '\0');
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()),
                                    &bytes[0], static_cast<int>(bytes.size()), nullptr, nullptr);
  bytes.resize(n > 0 ? n : 0);
  return bytes;
}

// A text as the trace quotes it.
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    // Backslashes and quotes get a backslash before them, so C:\a is expected as "C:\\a". A line
    // feed becomes the two characters \n and can't split the trace line.
    if (c == '\\' || c == '"') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

// The trace's lines: each must be whole, with its stamp.
struct TraceLine {
  std::string source;  // the export
  std::string event;   // what follows "SOURCE: "
  unsigned long processId = 0;
  unsigned long threadId = 0;
};

std::vector<TraceLine> ReadTrace(const std::string& path, std::string* broken = nullptr) {
  static const std::regex kLine(
      R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z pid=(\d+) tid=(\d+) ([A-Za-z0-9]+): (.*)$)");
  std::vector<TraceLine> lines;
  std::string text;
  if (!ReadFileBytes(path, &text)) return lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      if (broken) *broken += "unended: " + text.substr(start) + "\n";
      break;
    }
    const std::string line = text.substr(start, end - start);
    std::smatch m;
    if (std::regex_match(line, m, kLine)) {
      lines.push_back({m[3].str(), m[4].str(), std::stoul(m[1].str()), std::stoul(m[2].str())});
    } else if (broken) {
      *broken += line + "\n";
    }
    start = end + 2;
  }
  return lines;
}

// Whether one line of the source's begins with the event text.
bool Has(const std::vector<TraceLine>& lines, const std::string& source, const std::string& event) {
  for (const TraceLine& line : lines) {
    // Comparing the beginning alone lets a test leave out the parts that vary, such as times. An
    // event shorter than the text can't match.
    if (line.source == source && line.event.compare(0, event.size(), event) == 0) return true;
  }
  return false;
}

// Puts the parsed lines into failure messages, without their stamps.
std::string Dump(const std::vector<TraceLine>& lines) {
  std::string out;
  for (const TraceLine& line : lines) out += line.source + ": " + line.event + "\n";
  return out;
}

// SETUPAID_LOG for this process while it lives.
struct TraceTarget {
  // The variable belongs to the whole process, and a child gets a copy when it is created. A child
  // started while this object lives therefore keeps tracing after it is gone.
  explicit TraceTarget(const std::string& value) {
    SetEnvironmentVariableA("SETUPAID_LOG", value.c_str());
  }
  // Null removes the variable. An earlier value is not put back, so these objects are not meant to
  // be nested.
  ~TraceTarget() { SetEnvironmentVariableA("SETUPAID_LOG", nullptr); }
};

class Trace : public ::testing::Test {
 protected:
  // The module is loaded here and not in a constructor, because ASSERT, which stops the test when
  // loading failed, needs a function that returns void.
  void SetUp() override {
    dll_.reset();
    *dll_.put() = LoadSetupaid();
    ASSERT_TRUE(dll_);
  }
  template <typename Fn>
  Fn Get(const char* name) {
    Fn fn = Export<Fn>(dll_.get(), name);
    // Names the export in the failure, since a null pointer by itself wouldn't say which one was
    // missing.
    EXPECT_NE(fn, nullptr) << name;
    return fn;
  }

  // Members are destroyed in reverse order, so the module goes before the directory and the files
  // in it are removed.
  ScratchDir scratch_;
  setupaid::UniqueModule dll_;
};

// Two lines with CRLF. The usual edit with the key "a" and the new line "a=5" drops a=1 and leaves
// b=2 CRLF a=5, with no line end after it.
const char kFile[] = "a=1\r\nb=2\r\n";

// Every export, traced to a file: its call line with its arguments, then its
// result, which is what it returned.
TEST_F(Trace, EveryExportGivesItsCallAndResult) {
  const std::string dir = scratch_.path();
  const std::string file = dir + "edit.txt";
  const std::string missing = dir + "missing.txt";
  // The accented letter makes the wide paths differ from plain ASCII, so the W cases show that the
  // trace is written in UTF-8.
  const std::wstring wideDir = WideForm(dir) + L"Caf\u00e9\\";
  ASSERT_TRUE(CreateDirectoryW(wideDir.c_str(), nullptr));
  const std::wstring wideFile = wideDir + L"edit.txt";
  const std::string wideFileUtf8 = Utf8(wideFile);
  const std::string spawn = BinDir() + "spawn_exit.exe 3";
  const std::string longText(100, 'x');
  // The trace cuts a long argument: of 100 characters 80 appear in the quotes, and the full length
  // follows outside them.
  const std::string cutText = Quoted(std::string(80, 'x')) + "... (100 chars)";
  const std::string trace = dir + "trace.log";

  struct Case {
    const char* name;
    // Each export has its own signature, so a lambda makes the call and reduces its result to a
    // long.
    std::function<long()> call;
    std::string callLine;  // after "call"
    // The value -1 marks a result that depends on the machine or the clock and isn't compared with
    // a fixed number.
    long result;           // also the export's own, checked against this
    // False for the exports that return nothing; their last line has no result field.
    bool hasResult;
  };
  // Each condition argument has an empty, writable string of its own, in both character types.
  char e1[] = "", e2[] = "", e3[] = "", e4[] = "";
  wchar_t w1[] = L"", w2[] = L"", w3[] = L"", w4[] = L"";
  // The same text serves the narrow and the wide edits, since both are expected to trace their
  // arguments alike.
  const std::string editArgs =
      " lineKey=\"a\" lineCondition=\"\" lineConditionMode=\"\" "
      "fileCondition=\"\" fileConditionMode=\"\" newLine=\"a=5\"";
  char buffer[8192];
  wchar_t wideBuffer[8192];
  // In the source line the backslash is doubled, as in a JavaScript string. The expected result 7
  // is the length of C:\Mail with that pair counted once.
  const std::string source = "user_pref(\"mail.directory\", \"C:\\\\Mail\");";
  const std::vector<Case> cases = {
      {"SearchReplaceFileLine",
       [&] {
         // This export returns nothing, so the lambda answers 0 and the case has hasResult false.
         Get<PFN_SearchReplaceFileLine>("SearchReplaceFileLine")(file.c_str(), "a", e1, e2, e3, e4,
                                                                 "a=5");
         return 0L;
       },
       " filePath=" + Quoted(file) + editArgs, 0, false},
      {"UpdateUsersPrefsJsKV",
       [&] {
         // No kvstore32.dll was put in this directory. This form is still expected to return 0,
         // while the Result form further down gives the error.
         return static_cast<long>(Get<PFN_UpdateUsersPrefsJsKV>("UpdateUsersPrefsJsKV")(
             dir.c_str(), "a", e1, e2, e3, e4, "a=5"));
       },
       " installDir=" + Quoted(dir) + editArgs, 0, true},
      {"QueryTavrelInstall",
       [&] { return static_cast<long>(Get<PFN_QueryTavrelInstall>("QueryTavrelInstall")()); }, "",
       -1, true},
      {"direxist", [&] { return static_cast<long>(Get<PFN_direxist>("direxist")(dir.c_str())); },
       " probePath=" + Quoted(dir), 1, true},
      {"fileexist",
       [&] { return static_cast<long>(Get<PFN_fileexist>("fileexist")(missing.c_str())); },
       " probePattern=" + Quoted(missing), 0, true},
      {"GetTime", [&] { return static_cast<long>(Get<PFN_GetTime>("GetTime")()); }, "", -1, true},
      {"WinSpawn",
       [&] {
         // The call gets its own writable copy, and spawn stays unchanged for the expected call
         // line. The expected result is 1, not the 3 that stands on the command line.
         std::string line = spawn;
         return static_cast<long>(Get<PFN_WinSpawn>("WinSpawn")(&line[0]));
       },
       " commandLine=" + Quoted(spawn), 1, true},
      {"ExtractPath",
       [&] {
         return static_cast<long>(Get<PFN_ExtractPath>("ExtractPath")(source.c_str(), buffer));
       },
       " sourceLine=" + Quoted(source), 7, true},
      {"GetMailPath",
       [&] { return static_cast<long>(Get<PFN_GetMailPath>("GetMailPath")(file.c_str(), buffer)); },
       " prefsPath=" + Quoted(file), 0, true},
      {"RegisterDll16",
       [&] { return static_cast<long>(Get<PFN_RegisterDll16>("RegisterDll16")(missing.c_str())); },
       " modulePath=" + Quoted(missing), 1, true},
      {"RegisterDll32",
       [&] { return static_cast<long>(Get<PFN_RegisterDll32>("RegisterDll32")(missing.c_str())); },
       " modulePath=" + Quoted(missing), 1, true},
      {"UpdateRegSecurity",
       [&] {
         // The source key is expected not to exist, so the call ends with error 2. The trace
         // writes the root as its short name, not as a handle value.
         return Get<PFN_UpdateRegSecurity>("UpdateRegSecurity")(
             HKEY_CURRENT_USER, "Software\\setupaid-trace-none", "Software\\x");
       },
       " rootKey=\"HKCU\" sourceSubkey=\"Software\\\\setupaid-trace-none\" "
       "targetSubkey=\"Software\\\\x\"",
       ERROR_FILE_NOT_FOUND, true},
      {"RegDeleteNameDefault",
       [&] {
         // Uses the machine root where the wide case uses the user's, so that both short names are
         // checked.
         return Get<PFN_RegDeleteNameDefault>("RegDeleteNameDefault")(
             HKEY_LOCAL_MACHINE, "Software\\setupaid-trace-none");
       },
       " rootKey=\"HKLM\" subkey=\"Software\\\\setupaid-trace-none\"", ERROR_FILE_NOT_FOUND, true},
      {"SearchReplaceFileLineResult",
       [&] {
         // A missing file is error 2, which as an HRESULT is 0x80070002: negative, so this case
         // also reaches the hex field.
         return static_cast<long>(Get<PFN_SearchReplaceFileLineResult>(
             "SearchReplaceFileLineResult")(missing.c_str(), "a", e1, e2, e3, e4, "a=5"));
       },
       " filePath=" + Quoted(missing) + editArgs, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), true},
      {"UpdateUsersPrefsJsKVResult",
       [&] {
         // The key is the 100-character text, to show how a long argument is cut. Error 126 for
         // the missing DLL becomes 0x8007007E.
         return static_cast<long>(Get<PFN_UpdateUsersPrefsJsKVResult>("UpdateUsersPrefsJsKVResult")(
             dir.c_str(), longText.c_str(), e1, e2, e3, e4, "a=5"));
       },
       " installDir=" + Quoted(dir) + " lineKey=" + cutText +
           " lineCondition=\"\" lineConditionMode=\"\" fileCondition=\"\" fileConditionMode=\"\" "
           "newLine=\"a=5\"",
       HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND), true},
      {"SearchReplaceFileLineW",
       [&] {
         Get<PFN_SearchReplaceFileLineW>("SearchReplaceFileLineW")(wideFile.c_str(), L"a", w1, w2,
                                                                   w3, w4, L"a=5");
         return 0L;
       },
       " filePath=" + Quoted(wideFileUtf8) + editArgs, 0, false},
      {"UpdateUsersPrefsJsKVW",
       [&] {
         return static_cast<long>(Get<PFN_UpdateUsersPrefsJsKVW>("UpdateUsersPrefsJsKVW")(
             wideDir.c_str(), L"a", w1, w2, w3, w4, L"a=5"));
       },
       " installDir=" + Quoted(Utf8(wideDir)) + editArgs, 0, true},
      {"direxistW",
       [&] { return static_cast<long>(Get<PFN_direxistW>("direxistW")(wideDir.c_str())); },
       " probePath=" + Quoted(Utf8(wideDir)), 1, true},
      {"fileexistW",
       [&] { return static_cast<long>(Get<PFN_fileexistW>("fileexistW")(wideFile.c_str())); },
       " probePattern=" + Quoted(wideFileUtf8), 1, true},
      {"WinSpawnW",
       [&] {
         // Built from wide text, yet the call line expected is the same as for the narrow
         // WinSpawn.
         std::wstring line = WideForm(BinDir()) + L"spawn_exit.exe 3";
         return static_cast<long>(Get<PFN_WinSpawnW>("WinSpawnW")(&line[0]));
       },
       " commandLine=" + Quoted(spawn), 1, true},
      {"ExtractPathW",
       [&] {
         // The quoted text is two characters long, and the expected result 2 counts UTF-16 units,
         // not the six bytes they take in the trace.
         return static_cast<long>(
             Get<PFN_ExtractPathW>("ExtractPathW")(L"x, \"\u65e5\u672c\"", wideBuffer));
       },
       " sourceLine=" + Quoted(Utf8(L"x, \"\u65e5\u672c\"")), 2, true},
      {"GetMailPathW",
       [&] {
         // The file holds a=1 and b=2 and nothing about mail, so the expected result is 0.
         return static_cast<long>(
             Get<PFN_GetMailPathW>("GetMailPathW")(wideFile.c_str(), wideBuffer));
       },
       " prefsPath=" + Quoted(wideFileUtf8), 0, true},
      {"RegisterDll16W",
       [&] {
         return static_cast<long>(
             Get<PFN_RegisterDll16W>("RegisterDll16W")(WideForm(missing).c_str()));
       },
       " modulePath=" + Quoted(missing), 1, true},
      {"RegisterDll32W",
       [&] {
         return static_cast<long>(
             Get<PFN_RegisterDll32W>("RegisterDll32W")(WideForm(missing).c_str()));
       },
       " modulePath=" + Quoted(missing), 1, true},
      {"UpdateRegSecurityW",
       [&] {
         return Get<PFN_UpdateRegSecurityW>("UpdateRegSecurityW")(
             HKEY_CURRENT_USER, L"Software\\setupaid-trace-none", L"Software\\x");
       },
       " rootKey=\"HKCU\" sourceSubkey=\"Software\\\\setupaid-trace-none\" "
       "targetSubkey=\"Software\\\\x\"",
       ERROR_FILE_NOT_FOUND, true},
      {"RegDeleteNameDefaultW",
       [&] {
         return Get<PFN_RegDeleteNameDefaultW>("RegDeleteNameDefaultW")(
             HKEY_CURRENT_USER, L"Software\\setupaid-trace-none");
       },
       " rootKey=\"HKCU\" subkey=\"Software\\\\setupaid-trace-none\"", ERROR_FILE_NOT_FOUND, true},
      {"SearchReplaceFileLineResultW",
       [&] {
         // Here the file exists, so the expected result is 0, where the narrow case above names a
         // missing one.
         return static_cast<long>(Get<PFN_SearchReplaceFileLineResultW>(
             "SearchReplaceFileLineResultW")(wideFile.c_str(), L"a", w1, w2, w3, w4, L"a=5"));
       },
       " filePath=" + Quoted(wideFileUtf8) + editArgs, 0, true},
      {"UpdateUsersPrefsJsKVResultW",
       [&] {
         return static_cast<long>(Get<PFN_UpdateUsersPrefsJsKVResultW>(
             "UpdateUsersPrefsJsKVResultW")(wideDir.c_str(), L"a", w1, w2, w3, w4, L"a=5"));
       },
       " installDir=" + Quoted(Utf8(wideDir)) + editArgs, HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND),
       true},
  };
  // Ties the table to the number of exports it is to cover: one case lost or added by mistake
  // fails here.
  ASSERT_EQ(cases.size(), 28u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Some cases edit these files, so both are written anew for each one. Deleting the trace makes
    // its first and last lines belong to this call alone.
    ASSERT_TRUE(WriteFileBytes(file, kFile));
    ASSERT_TRUE(WriteFileBytes(wideFile, kFile));
    DeleteFileA(trace.c_str());
    long got = 0;
    {
      // The variable is set for the call alone and removed before the trace is read.
      TraceTarget target(trace);
      SetLastError(0xdeadbeef);
      got = c.call();
    }
    if (c.result != -1) {
      EXPECT_EQ(got, c.result);
    }
    std::string broken;
    const std::vector<TraceLine> lines = ReadTrace(trace, &broken);
    EXPECT_EQ(broken, "");
    // The call and the result are the least there can be; an edit or a walk puts its own lines
    // between them, so the checks look at the first and the last.
    ASSERT_GE(lines.size(), 2u) << Dump(lines);
    EXPECT_EQ(lines.front().source, c.name);
    EXPECT_EQ(lines.front().event, "call" + c.callLine);
    EXPECT_EQ(lines.back().source, c.name);
    std::string returned = "return";
    if (c.hasResult) {
      returned += " result=" + std::to_string(got);
      // A negative result is also given in hex: 0x80070002 is expected as "result=-2147024894
      // hex=0x80070002".
      if (got < 0) {
        char hex[16];
        wsprintfA(hex, "%08lX", static_cast<unsigned long>(got));
        returned += std::string(" hex=0x") + hex;
      }
    }
    // The six extra characters are those of " took="; the time after it varies and is left out of
    // the comparison.
    EXPECT_EQ(lines.back().event.compare(0, returned.size() + 6, returned + " took="), 0)
        << lines.back().event;
    for (const TraceLine& line : lines) {
      EXPECT_EQ(line.processId, GetCurrentProcessId());
    }
  }
}

// With SETUPAID_LOG unset or empty, nothing is written, and a call leaves
// GetLastError as a traced one does.
TEST_F(Trace, UnsetOrEmptyWritesNothing) {
  const std::string file = scratch_ / "edit.txt";
  const auto edit = Get<PFN_SearchReplaceFileLineResult>("SearchReplaceFileLineResult");
  // The empty string sets an empty variable, and null removes it. The casts give both elements one
  // type, which the list needs.
  for (const char* value : {static_cast<const char*>(""), static_cast<const char*>(nullptr)}) {
    SetEnvironmentVariableA("SETUPAID_LOG", value);
    ASSERT_TRUE(WriteFileBytes(file, kFile));
    char e1[] = "", e2[] = "", e3[] = "", e4[] = "";
    EXPECT_EQ(edit(file.c_str(), "a", e1, e2, e3, e4, "a=5"), 0);
    // The edit itself must work as usual. The line a=1 is gone, and the new line stands last
    // exactly as it was passed, without a line end.
    EXPECT_EQ(ReadAll(file), "b=2\r\na=5");
  }
  SetEnvironmentVariableA("SETUPAID_LOG", nullptr);
  // One entry shows that neither a trace nor a file used during the edit was left behind.
  EXPECT_EQ(DirectoryEntries(scratch_.path()), std::vector<std::string>{"edit.txt"});
}

// The line edit's decision for each mode: the rule, the encoding and line
// ends, the lines kept and dropped, newLine, and an edit that changed nothing.
TEST_F(Trace, EditGivesItsDecision) {
  struct Case {
    const char* name;
    std::string file;
    const char* lineKey;
    const char* lineCondition;
    const char* lineMode;
    const char* fileCondition;
    const char* fileMode;
    const char* newLine;
    // The beginning of the expected event; what the trace writes after it is not checked.
    const char* decision;
  };
  // The length is given because the text is full of zero bytes: 2 for the mark and 10 units of 2
  // bytes. The literals are split so that an escape doesn't take in the next character: \xFE would
  // swallow the "a", and \0 before "1" would read as one octal number.
  const std::string utf16 = std::string(
      "\xFF\xFE"
      "a\0=\0"
      "1\0\r\0\n\0"
      "b\0=\0"
      "2\0\r\0\n\0",
      22);
  // Kept and dropped add up to the lines of the file, two for kFile. With "notexist" and the
  // condition found, both stay and nothing is added, hence "unchanged"; with a word that is
  // neither "exist" nor "notexist", the line is dropped but the new one isn't appended.
  const Case cases[] = {
      {"plain", kFile, "a", "", "", "", "", "a=5",
       "edit mode=plain encoding=ansi-or-utf-8-unmarked lineEnds=crlf kept=1 dropped=1 "
       "newLine=appended"},
      {"line condition exist", kFile, "a", "1", "exist", "", "", "a=5",
       "edit mode=line-condition-exist conditionFound=yes encoding=ansi-or-utf-8-unmarked "
       "lineEnds=crlf kept=1 dropped=1 newLine=appended"},
      {"line condition notexist, found", kFile, "a", "1", "notexist", "", "", "a=5",
       "edit mode=line-condition-notexist conditionFound=yes encoding=ansi-or-utf-8-unmarked "
       "lineEnds=crlf kept=2 dropped=0 newLine=not-appended unchanged: nothing written"},
      {"line condition, other word", kFile, "a", "1", "any", "", "", "a=5",
       "edit mode=line-condition conditionFound=yes encoding=ansi-or-utf-8-unmarked "
       "lineEnds=crlf kept=1 dropped=1 newLine=not-appended"},
      {"file condition exist", kFile, "a", "", "", "b=", "exist", "c=3",
       "edit mode=file-condition-exist conditionFound=yes encoding=ansi-or-utf-8-unmarked "
       "lineEnds=crlf kept=1 dropped=1 newLine=appended"},
      {"file condition notexist", kFile, "a", "", "", "zz", "notexist", "c=3",
       "edit mode=file-condition-notexist conditionFound=no encoding=ansi-or-utf-8-unmarked "
       "lineEnds=crlf kept=2 dropped=0 newLine=appended"},
      {"UTF-8 with LF, last line unended",
       "\xEF\xBB\xBF"
       "a=1\nb=2",
       "a", "", "", "", "", "",
       "edit mode=plain encoding=utf-8 lineEnds=lf kept=1 dropped=1 newLine=not-appended"},
      {"UTF-16", utf16, "a", "", "", "", "", "",
       "edit mode=plain encoding=utf-16le lineEnds=crlf kept=1 dropped=1 newLine=not-appended"},
      {"mixed line ends", "a=1\nb=2\r\nc=3\r\n", "zz", "", "", "", "", "",
       "edit mode=plain encoding=ansi-or-utf-8-unmarked lineEnds=mixed kept=3 dropped=0 "
       "newLine=not-appended"},
  };
  const std::string file = scratch_ / "prefs.js";
  const std::string trace = scratch_ / "trace.log";
  const auto edit = Get<PFN_SearchReplaceFileLineResult>("SearchReplaceFileLineResult");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(WriteFileBytes(file, c.file));
    DeleteFileA(trace.c_str());
    // The table holds constant text, so each condition is copied to a string that can be passed as
    // writable. For an empty one, the address of element 0 is that of its terminator.
    std::string lineCondition = c.lineCondition, lineMode = c.lineMode,
                fileCondition = c.fileCondition, fileMode = c.fileMode;
    {
      TraceTarget target(trace);
      EXPECT_EQ(edit(file.c_str(), c.lineKey, &lineCondition[0], &lineMode[0], &fileCondition[0],
                     &fileMode[0], c.newLine),
                0);
    }
    const std::vector<TraceLine> lines = ReadTrace(trace);
    // Looks among all the lines, since the decision stands between the call and the result.
    EXPECT_TRUE(Has(lines, "SearchReplaceFileLineResult", c.decision)) << Dump(lines);
  }
}

// A file another program holds gives a line for each retry, with its error
// and wait; one held past the budget, the line that gives up; an editor
// holding the edit lock, the wait for it.
TEST_F(Trace, BusyFileGivesRetriesAndTheLockWait) {
  const std::string file = scratch_ / "prefs.js";
  const std::string trace = scratch_ / "trace.log";
  const auto edit = Get<PFN_SearchReplaceFileLineResult>("SearchReplaceFileLineResult");
  // Sets the variable around the edit alone, so a holder started before it doesn't have it in its
  // environment. The lambda leaves the old trace in place; each block deletes it first.
  const auto run = [&] {
    char e1[] = "", e2[] = "", e3[] = "", e4[] = "";
    TraceTarget target(trace);
    return edit(file.c_str(), "a", e1, e2, e3, e4, "a=5");
  };
  {
    SCOPED_TRACE("held for a moment");
    ASSERT_TRUE(WriteFileBytes(file, kFile));
    DeleteFileA(trace.c_str());
    setupaid::UniqueProcessInformation holder;
    // Share mode 0 refuses other opens for reading or writing, which gives error 32. The 300 ms
    // are long enough for the edit to meet the held file and short enough for its retries to
    // succeed.
    ASSERT_TRUE(StartHold(file, 0, 300, &holder));
    EXPECT_EQ(run(), 0);
    WaitForExit(holder);
    const std::vector<TraceLine> lines = ReadTrace(trace);
    // Checks the first retry alone, with its wait of 1 ms; how many follow depends on timing.
    EXPECT_TRUE(Has(lines, "SearchReplaceFileLineResult",
                    "busy file, retries error=32 retry=1 wait=1.000ms"))
        << Dump(lines);
    EXPECT_FALSE(Has(lines, "SearchReplaceFileLineResult", "busy file, gives up"));
  }
  {
    SCOPED_TRACE("held past the budget");
    ASSERT_TRUE(WriteFileBytes(file, kFile));
    DeleteFileA(trace.c_str());
    setupaid::UniqueProcessInformation holder;
    // Eight seconds are meant to outlast the retry budget, so that the edit has to give up.
    ASSERT_TRUE(StartHold(file, 0, 8000, &holder));
    EXPECT_EQ(run(), HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION));
    // The rest of the hold isn't needed. The wait that follows matters: the next block writes the
    // same file, which fails while the holder has it open.
    TerminateProcess(holder.info.hProcess, 0);
    WaitForExit(holder);
    const std::vector<TraceLine> lines = ReadTrace(trace);
    EXPECT_TRUE(Has(lines, "SearchReplaceFileLineResult",
                    "busy file, gives up: the retry budget is spent error=32 retries="))
        << Dump(lines);
  }
  {
    SCOPED_TRACE("edit lock held");
    ASSERT_TRUE(WriteFileBytes(file, kFile));
    DeleteFileA(trace.c_str());
    setupaid::UniqueHandle taken(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    // Taken after the file is written, since the name comes from the file that exists at this
    // moment.
    const std::wstring name = LockName(file);
    // The lock needs a thread of its own: a mutex lets its owner in again, so the edit on this
    // thread would not wait if this thread held it.
    std::thread holder([&] {
      setupaid::UniqueHandle mutex(CreateMutexW(nullptr, TRUE, name.c_str()));
      // Set once the mutex is owned. An edit started earlier could take the lock first and have
      // nothing to wait for.
      SetEvent(taken.get());
      Sleep(300);
      ReleaseMutex(mutex.get());
    });
    ASSERT_EQ(WaitForSingleObject(taken.get(), 10000), WAIT_OBJECT_0);
    EXPECT_EQ(run(), 0);
    holder.join();
    const std::vector<TraceLine> lines = ReadTrace(trace);
    EXPECT_TRUE(
        Has(lines, "SearchReplaceFileLineResult", "edit lock held by another editor, waits upTo="))
        << Dump(lines);
    EXPECT_TRUE(Has(lines, "SearchReplaceFileLineResult", "edit lock taken waited="))
        << Dump(lines);
    // Having waited, the edit must still give its normal result.
    EXPECT_EQ(ReadAll(file), "b=2\r\na=5");
  }
}

// The walk over three profiles: where kvstore32.dll came from, then each
// profile with its location, prefs.js and outcome.
TEST_F(Trace, WalkGivesEachProfile) {
  const std::string root = scratch_.path();
  ASSERT_TRUE(InstallKvStore(root));
  std::string list = "!nolog\r\n";
  // Each profile brings out one outcome: ann's file can be edited, bob gets no prefs.js, and cy's
  // is made read-only below.
  for (const char* name : {"ann", "bob", "cy"}) {
    const std::string dir = root + name;
    ASSERT_TRUE(CreateDirectoryA(dir.c_str(), nullptr));
    if (std::string(name) != "bob") {
      ASSERT_TRUE(WriteFileBytes(dir + "\\prefs.js", kFile));
    }
    list += std::string(name) + "=" + dir + "\r\n";
  }
  ASSERT_TRUE(SetFileAttributesA((root + "cy\\prefs.js").c_str(), FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(WriteFileBytes(root + "kvstore.txt", list));
  const std::string trace = root + "trace.log";
  const auto walk = Get<PFN_UpdateUsersPrefsJsKVResult>("UpdateUsersPrefsJsKVResult");
  char e1[] = "", e2[] = "", e3[] = "", e4[] = "";
  {
    TraceTarget target(trace);
    // The walk doesn't end at bob's missing file. The result is cy's error 5, as the HRESULT
    // 0x80070005.
    EXPECT_EQ(walk(root.c_str(), "a", e1, e2, e3, e4, "a=5"),
              HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
  }
  // With the attribute gone, nothing stands in the way of the second walk, which is expected to
  // return 0.
  SetFileAttributesA((root + "cy\\prefs.js").c_str(), FILE_ATTRIBUTE_NORMAL);
  const std::vector<TraceLine> lines = ReadTrace(trace);
  const char* const kSource = "UpdateUsersPrefsJsKVResult";
  EXPECT_TRUE(Has(lines, kSource, "kvstore32.dll loaded from=" + Quoted(root + "kvstore32.dll")))
      << Dump(lines);
  // Builds the expected line for one profile; n counts from 1 in the order of the list. An outcome
  // such as "failed error=5" carries its error with it.
  const auto profile = [&](int n, const char* name, const char* outcome) {
    const std::string dir = root + name;
    return "profile profile=" + std::to_string(n) + " location=" + Quoted(dir) +
           " prefs=" + Quoted(dir + "\\prefs.js") + " outcome=" + outcome;
  };
  EXPECT_TRUE(Has(lines, kSource, profile(1, "ann", "edited"))) << Dump(lines);
  EXPECT_TRUE(Has(lines, kSource, profile(2, "bob", "missing"))) << Dump(lines);
  EXPECT_TRUE(Has(lines, kSource, profile(3, "cy", "failed error=5"))) << Dump(lines);
  // Run again: ann's file is as the edit would make it.
  {
    TraceTarget target(trace);
    DeleteFileA(trace.c_str());
    // No line has the key "zz", and the new line is empty, so there is nothing to drop or add and
    // ann's file is reported as unchanged.
    EXPECT_EQ(walk(root.c_str(), "zz", e1, e2, e3, e4, ""), 0);
  }
  EXPECT_TRUE(Has(ReadTrace(trace), kSource, profile(1, "ann", "unchanged")));
}

// A file refused by its attributes gets a line that names them, from the
// ANSI and the W form alike, before the access-denied result.
TEST_F(Trace, RefusalNamesTheAttribute) {
  struct Case {
    const char* name;
    DWORD attributes;
    const char* line;
  };
  const Case cases[] = {
      {"read-only", FILE_ATTRIBUTE_READONLY, "refused by its attributes: read-only error=5"},
      {"hidden", FILE_ATTRIBUTE_HIDDEN, "refused by its attributes: hidden error=5"},
      {"system", FILE_ATTRIBUTE_SYSTEM, "refused by its attributes: system error=5"},
      {"read-only and hidden", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN,
       "refused by its attributes: read-only hidden error=5"},
  };
  const std::string file = scratch_ / "prefs.js";
  const std::wstring wideFile = WideForm(file);
  const std::string trace = scratch_ / "trace.log";
  const auto edit = Get<PFN_SearchReplaceFileLineResult>("SearchReplaceFileLineResult");
  const auto editW = Get<PFN_SearchReplaceFileLineResultW>("SearchReplaceFileLineResultW");
  char e1[] = "", e2[] = "", e3[] = "", e4[] = "";
  wchar_t w1[] = L"", w2[] = L"", w3[] = L"", w4[] = L"";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_NORMAL);
    ASSERT_TRUE(WriteFileBytes(file, kFile));
    ASSERT_TRUE(SetFileAttributesA(file.c_str(), c.attributes));
    DeleteFileA(trace.c_str());
    {
      TraceTarget target(trace);
      EXPECT_EQ(edit(file.c_str(), "a", e1, e2, e3, e4, "a=5"),
                HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
      EXPECT_EQ(editW(wideFile.c_str(), L"a", w1, w2, w3, w4, L"a=5"),
                HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
    }
    const std::vector<TraceLine> lines = ReadTrace(trace);
    EXPECT_TRUE(Has(lines, "SearchReplaceFileLineResult", c.line)) << Dump(lines);
    EXPECT_TRUE(Has(lines, "SearchReplaceFileLineResultW", c.line)) << Dump(lines);
    SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(ReadAll(file), kFile);
  }
}

// Error 126 from the loader, told apart: no kvstore32.dll, or one whose own
// library (the stand-in's kvfile32.dll) is missing.
TEST_F(Trace, WalkTellsAMissingDependencyFromAMissingLibrary) {
  const std::string root = scratch_.path();
  const std::string trace = root + "trace.log";
  const auto walk = Get<PFN_UpdateUsersPrefsJsKVResult>("UpdateUsersPrefsJsKVResult");
  char e1[] = "", e2[] = "", e3[] = "", e4[] = "";
  const auto run = [&] {
    DeleteFileA(trace.c_str());
    TraceTarget target(trace);
    EXPECT_EQ(walk(root.c_str(), "a", e1, e2, e3, e4, "a=5"),
              HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));
  };
  const char* const kSource = "UpdateUsersPrefsJsKVResult";
  const std::string path = " path=" + Quoted(root + "kvstore32.dll") + " error=126";
  run();
  std::vector<TraceLine> lines = ReadTrace(trace);
  EXPECT_TRUE(Has(lines, kSource, "kvstore32.dll not loaded: no such file" + path)) << Dump(lines);
  ASSERT_TRUE(InstallKvStore(root));
  ASSERT_TRUE(DeleteFileA((root + "kvfile32.dll").c_str()));
  run();
  lines = ReadTrace(trace);
  EXPECT_TRUE(
      Has(lines, kSource,
          "kvstore32.dll not loaded: it is there, but a library it needs is missing" + path))
      << Dump(lines);
}

// A call from a thread that shows a window runs on a worker: the lines the
// worker traces are the call's, under its export's name, and none is lost;
// the worker takes the caller's thread token. From a thread without a
// window the same call runs on that thread, all its lines with it.
TEST_F(Trace, WorkerLinesBelongToTheCall) {
  const std::string file = scratch_ / "prefs.js";
  const std::string trace = scratch_ / "trace.log";
  const auto edit = Get<PFN_SearchReplaceFileLineResult>("SearchReplaceFileLineResult");
  for (const bool window : {true, false}) {
    SCOPED_TRACE(window ? "a thread with a window, impersonating" : "a thread without windows");
    ASSERT_TRUE(WriteFileBytes(file, kFile));
    DeleteFileA(trace.c_str());
    DWORD caller = 0;
    int result = -1;
    std::thread host([&] {
      caller = GetCurrentThreadId();
      HWND shown = window ? CreateWindowExA(0, "STATIC", "wizard", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                            0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr)
                          : nullptr;
      if (window && !ImpersonateSelf(SecurityImpersonation)) return;
      char e1[] = "", e2[] = "", e3[] = "", e4[] = "";
      {
        TraceTarget target(trace);
        result = edit(file.c_str(), "a", e1, e2, e3, e4, "a=5");
      }
      if (window) RevertToSelf();
      if (shown) DestroyWindow(shown);
    });
    host.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ReadAll(file), "b=2\r\na=5");
    const std::vector<TraceLine> lines = ReadTrace(trace);
    std::vector<std::string> got;
    for (const TraceLine& line : lines) {
      EXPECT_EQ(line.source, "SearchReplaceFileLineResult") << Dump(lines);
      const std::string word = line.event.substr(0, line.event.find(' '));
      got.push_back((line.threadId == caller ? "caller " : "worker ") + word);
    }
    const std::vector<std::string> want =
        window ? std::vector<std::string>{"caller call", "caller runs", "worker the", "worker edit",
                                          "caller return"}
               : std::vector<std::string>{"caller call", "caller edit", "caller return"};
    EXPECT_EQ(got, want) << Dump(lines);
    EXPECT_EQ(
        Has(lines, "SearchReplaceFileLineResult", "the worker acts with the caller's thread token"),
        window)
        << Dump(lines);
  }
}

// Four processes, each editing a file of its own from two threads, trace to
// one file at once: every line is whole, and each call's lines appear once.
TEST_F(Trace, ManyWritersLoseNoLine) {
  const std::string trace = scratch_ / "trace.log";
  constexpr int kProcesses = 4, kThreads = 2, kCalls = 40;
  // A manual-reset event stays set, so one SetEvent releases all the waiting processes. The ready
  // events are separate, one for each process.
  NamedEvent go(true);
  std::vector<NamedEvent> ready(kProcesses);
  std::vector<setupaid::UniqueProcessInformation> editors(kProcesses);
  {
    // The children take their copy of the variable when they are started. It may therefore be
    // removed here before they begin to work.
    TraceTarget target(trace);
    for (int p = 0; p < kProcesses; ++p) {
      const std::string file = scratch_ / ("file" + std::to_string(p) + ".txt");
      ASSERT_TRUE(WriteFileBytes(file, kFile));
      const std::string line =
          QuoteArg(BinDir() + "line_appender.exe") + " --ready " + ready[p].name + " --go " +
          go.name + " " + QuoteArg(BinDir() + "setupaid.dll") + " " + QuoteArg(file) + " P" +
          std::to_string(p) + " " + std::to_string(kThreads) + " " + std::to_string(kCalls);
      ASSERT_TRUE(StartProcess(line, &editors[p])) << line;
      // Waits until this editor reports ready before starting the next. When go is set, none is
      // still loading, and their writes overlap.
      ASSERT_EQ(WaitForSingleObject(ready[p].handle.get(), 30000), WAIT_OBJECT_0);
    }
  }
  SetEvent(go.handle.get());
  for (auto& editor : editors) EXPECT_EQ(WaitForExit(editor, 120000), 0u);
  std::string broken;
  const std::vector<TraceLine> lines = ReadTrace(trace, &broken);
  EXPECT_EQ(broken, "");
  std::map<std::string, int> calls;
  int returns = 0, edits = 0, waits = 0, others = 0;
  // Finds the marker in a call's newLine, such as P2 1 17 for process 2, thread 1, call 17. The
  // trace shows the line feed as a backslash and an n. The process and thread numbers are matched
  // as one digit each.
  static const std::regex kNewLine(R"(newLine="(P\d \d \d+)\\n\")");
  for (const TraceLine& line : lines) {
    std::smatch m;
    if (line.event.compare(0, 5, "call ") == 0 && std::regex_search(line.event, m, kNewLine)) {
      // Counts by marker, so that a lost call and a doubled one can't make up for each other in a
      // total.
      ++calls[m[1].str()];
    }
    if (line.event.compare(0, 14, "return result=") == 0) {
      ++returns;
    } else if (line.event.compare(0, 10, "edit mode=") == 0) {
      ++edits;
    } else if (line.event.compare(0, 10, "edit lock ") == 0 ||
               line.event.compare(0, 10, "busy file,") == 0) {
      ++waits;  // the two threads of a process edit the same file
    } else if (line.event.compare(0, 5, "call ") != 0) {
      // A line of a kind not expected here. A call line without a marker isn't counted here, but
      // it upsets the total of lines below.
      ++others;
    }
  }
  int once = 0;
  for (int p = 0; p < kProcesses; ++p) {
    for (int t = 0; t < kThreads; ++t) {
      for (int n = 1; n <= kCalls; ++n) {
        const std::string key =
            "P" + std::to_string(p) + " " + std::to_string(t) + " " + std::to_string(n);
        // Asking for a missing marker adds it with 0, which doesn't count as once.
        once += calls[key] == 1;
      }
    }
  }
  // 4 processes, 2 threads and 40 calls make 320 calls.
  constexpr int kAll = kProcesses * kThreads * kCalls;
  EXPECT_EQ(once, kAll);
  EXPECT_EQ(calls.size(), static_cast<size_t>(kAll));
  EXPECT_EQ(returns, kAll);
  EXPECT_EQ(edits, kAll);
  EXPECT_EQ(others, 0) << Dump(lines);
  // A call gives three lines: call, decision and result. That is 960, and lines about waiting come
  // on top, as many as the timing brought.
  EXPECT_EQ(lines.size(), static_cast<size_t>(3 * kAll + waits));
}

// A trace file in a missing folder, or where a folder stands: the call's
// result and effect are as without a trace.
TEST_F(Trace, UnopenableTargetChangesNothing) {
  const std::string file = scratch_ / "prefs.js";
  const std::string folder = scratch_ / "folder";
  ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
  const auto edit = Get<PFN_SearchReplaceFileLineResult>("SearchReplaceFileLineResult");
  const auto probe = Get<PFN_direxist>("direxist");
  SetLastError(0xdeadbeef);
  EXPECT_EQ(probe(folder.c_str()), 1);
  // What the export leaves as the last error without a trace; the traced calls below must leave
  // the same.
  const DWORD untracedError = GetLastError();
  // The first target has no parent folder, and the second is itself a folder, so neither can be
  // opened as a file.
  for (const std::string& target : {scratch_ / "missing\\trace.log", folder}) {
    SCOPED_TRACE(target);
    ASSERT_TRUE(WriteFileBytes(file, kFile));
    char e1[] = "", e2[] = "", e3[] = "", e4[] = "";
    TraceTarget traced(target);
    // A known value is put in before each probe, so that one left by an earlier call can't pass
    // for the export's own.
    SetLastError(0xdeadbeef);
    EXPECT_EQ(probe(folder.c_str()), 1);
    EXPECT_EQ(GetLastError(), untracedError);
    EXPECT_EQ(edit(file.c_str(), "a", e1, e2, e3, e4, "a=5"), 0);
    EXPECT_EQ(ReadAll(file), "b=2\r\na=5");
  }
  EXPECT_EQ(DirectoryEntries(folder + "\\"), std::vector<std::string>{});
  // The missing folder must stay missing: tracing doesn't create it.
  EXPECT_EQ(GetFileAttributesA((scratch_ / "missing").c_str()), INVALID_FILE_ATTRIBUTES);
}

// The file stops at 16 MB, after a line that says so; a line too long for
// what is left stops it too, and no shorter line follows.
TEST_F(Trace, FileStopsAt16MB) {
  const std::string trace = scratch_ / "trace.log";
  const auto probe = Get<PFN_direxist>("direxist");
  // With 1,500 letters in the path, the call line is longer than the room left from either
  // starting size.
  const std::string longPath = scratch_.path() + std::string(1500, 'p');
  // With 300 bytes left, the stop line still fits. With 1,200 left, a short probe's lines would
  // fit too, which shows that they stay out once the trace has stopped.
  for (unsigned long long start : {kCap - 300, kCap - 1200}) {
    SCOPED_TRACE(start);
    {
      setupaid::UniqueFile file(
          CreateFileA(trace.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
      ASSERT_TRUE(file);
      LARGE_INTEGER size;
      // Two bytes short of the start, because the CRLF written below brings the file to that size
      // and ends its last line. Moving the end of the file makes it large without writing 16 MB.
      size.QuadPart = static_cast<LONGLONG>(start - 2);
      ASSERT_TRUE(SetFilePointerEx(file.get(), size, nullptr, FILE_BEGIN));
      ASSERT_TRUE(SetEndOfFile(file.get()));
      DWORD written = 0;
      ASSERT_TRUE(WriteFile(file.get(), "\r\n", 2, &written, nullptr));
    }
    {
      TraceTarget target(trace);
      for (int i = 0; i < 4; ++i) {
        // The long path's call line does not fit: the stop line goes in,
        // and no shorter line after it, though one would fit.
        const std::string path = i < 2 ? longPath : scratch_.path();
        // The long path doesn't exist, so its probes answer 0, and those of the scratch directory
        // answer 1. The full trace must not change either.
        EXPECT_EQ(probe(path.c_str()), i < 2 ? 0 : 1);
      }
    }
    WIN32_FILE_ATTRIBUTE_DATA data{};
    ASSERT_TRUE(GetFileAttributesExA(trace.c_str(), GetFileExInfoStandard, &data));
    const unsigned long long size =
        (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    EXPECT_LE(size, kCap);
    // The last 600 bytes hold several times the length of the stop text, so a second stop line
    // just before the last would be seen.
    std::string tail(600, '\0');
    {
      setupaid::UniqueFile file(CreateFileA(trace.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                            OPEN_EXISTING, 0, nullptr));
      LARGE_INTEGER at;
      at.QuadPart = static_cast<LONGLONG>(size - tail.size());
      DWORD got = 0;
      ASSERT_TRUE(SetFilePointerEx(file.get(), at, nullptr, FILE_BEGIN));
      ASSERT_TRUE(ReadFile(file.get(), &tail[0], static_cast<DWORD>(tail.size()), &got, nullptr));
    }
    const std::string end = std::string(kStopText) + "\r\n";
    ASSERT_EQ(tail.compare(tail.size() - end.size(), end.size(), end), 0) << tail;
    // The search starts at the front, so the first occurrence has to be the one at the very end.
    EXPECT_EQ(tail.find(kStopText), tail.size() - end.size()) << "stopped twice: " << tail;
  }
}

// SETUPAID_LOG=debugger: the lines reach the debugger of the process.
TEST_F(Trace, DebuggerReceivesTheLines) {
  std::string command =
      QuoteArg(BinDir() + "setupaid-call.exe") + " direxist " + QuoteArg(scratch_.path());
  PROCESS_INFORMATION child{};
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  {
    TraceTarget target("debugger");
    // Makes this thread the debugger of the child. Debug events go to the thread that created the
    // process, so the loop below has to run here.
    ASSERT_TRUE(CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE,
                               DEBUG_ONLY_THIS_PROCESS | CREATE_NO_WINDOW, nullptr, nullptr,
                               &startup, &child))
        << GetLastError();
  }
  std::vector<std::string> received;
  for (bool running = true; running;) {
    DEBUG_EVENT event{};
    // A minute without an event ends the loop, and the counts at the end then fail the test
    // instead of leaving it to hang.
    if (!WaitForDebugEvent(&event, 60000)) break;
    DWORD status = DBG_CONTINUE;
    switch (event.dwDebugEventCode) {
      case CREATE_PROCESS_DEBUG_EVENT:
        // The debugger receives this file handle open and has to close it; it can be null.
        if (event.u.CreateProcessInfo.hFile) CloseHandle(event.u.CreateProcessInfo.hFile);
        break;
      case LOAD_DLL_DEBUG_EVENT:
        if (event.u.LoadDll.hFile) CloseHandle(event.u.LoadDll.hFile);
        break;
      case OUTPUT_DEBUG_STRING_EVENT: {
        // The event carries an address in the child, not the text. The child stands still until
        // ContinueDebugEvent, so the text must be copied before that.
        const OUTPUT_DEBUG_STRING_INFO& info = event.u.DebugString;
        const size_t unit = info.fUnicode ? 2 : 1;
        std::string bytes(info.nDebugStringLength * unit, '\0');
        SIZE_T got = 0;
        ReadProcessMemory(child.hProcess, info.lpDebugStringData, &bytes[0], bytes.size(), &got);
        // Keeps what was really read; a failed read leaves an empty string.
        bytes.resize(got);
        if (info.fUnicode) {
          std::wstring wide(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / 2);
          // Going through c_str ends the text at its terminator, which the reported length
          // includes.
          received.push_back(Utf8(wide.c_str()));
        } else {
          received.push_back(bytes.c_str());
        }
        break;
      }
      case EXCEPTION_DEBUG_EVENT:
        // Windows raises a breakpoint when a debugged process starts, and that one is simply
        // continued. Other exceptions are handed back to the child, as they would be without a
        // debugger.
        if (event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT) {
          status = DBG_EXCEPTION_NOT_HANDLED;
        }
        break;
      case EXIT_PROCESS_DEBUG_EVENT:
        running = false;
        break;
    }
    // Runs for the exit event as well, since the child can't finish ending until its last event is
    // continued.
    ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
  }
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  std::string all;
  int calls = 0, returns = 0;
  for (const std::string& text : received) {
    all += text;
    // Adds 1 for a string that contains the call line. The line feed right after the path shows
    // that a debugger's line ends with LF, where the file has CRLF.
    calls += text.find(" direxist: call probePath=" + Quoted(scratch_.path()) + "\n") !=
             std::string::npos;
    returns += text.find(" direxist: return result=1 took=") != std::string::npos;
  }
  // Exactly one of each: no line is lost, and none is sent twice.
  EXPECT_EQ(calls, 1) << all;
  EXPECT_EQ(returns, 1) << all;
}

}  // namespace
