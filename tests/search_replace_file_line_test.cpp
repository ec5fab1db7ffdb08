// SearchReplaceFileLine through the real DLL: arguments changed in place, the
// refusals that end the host with status 1, what a rewrite keeps, and that a
// killed rewrite leaves the old file or the new one, never a mix.
#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "exports/owners.h"
#include "exports/setupaid.h"
#include "support/setupaid_test.h"

using namespace setupaid_test;

namespace {

const char kOld[] = "user_pref(\"a\", 1);\r\nuser_pref(\"Key.b\", 2);\r\nuser_pref(\"c\", 3);\r\n";
const char kNew[] = "user_pref(\"a\", 1);\r\nuser_pref(\"c\", 3);\r\nuser_pref(\"key.b\", 9);\r\n";
const char kNewLine[] = "user_pref(\"key.b\", 9);\n";

std::vector<std::string> DirectoryEntries(const std::string& dir) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA entry;
  setupaid::UniqueFind find(FindFirstFileA((dir + "*").c_str(), &entry));
  if (!find) return names;
  do {
    const std::string name = entry.cFileName;
    if (name != "." && name != "..") names.push_back(name);
  } while (FindNextFileA(find.get(), &entry));
  return names;
}

std::string DaclText(const std::string& path) {
  DWORD needed = 0;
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
  std::string result = text;
  LocalFree(text);
  return result;
}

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
  setupaid::UniqueHandle owner(token);
  DWORD needed = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &needed);
  std::vector<BYTE> user(needed ? needed : 1);
  if (!GetTokenInformation(token, TokenUser, user.data(), needed, &needed)) return "";
  char* text = nullptr;
  if (!ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &text)) {
    return "";
  }
  std::string sid = text;
  LocalFree(text);
  return sid;
}

std::string ReadAll(const std::string& path) {
  std::string bytes;
  EXPECT_TRUE(ReadFileBytes(path, &bytes)) << path;
  return bytes;
}

TEST(SearchReplaceFileLine, LowerCasesArgumentsThreeToSixAndRewrites) {
  ScratchDir dir;
  const std::string file = dir / "prefs.js";
  ASSERT_TRUE(WriteFileBytes(file, kOld));
  setupaid::UniqueModule dll(LoadSetupaid());
  ASSERT_TRUE(dll);
  auto byOrdinal =
      reinterpret_cast<PFN_SearchReplaceFileLine>(GetProcAddress(dll.get(), MAKEINTRESOURCEA(1)));
  ASSERT_NE(byOrdinal, nullptr);
  ASSERT_EQ(byOrdinal, Export<PFN_SearchReplaceFileLine>(dll.get(), "SearchReplaceFileLine"));

  char lineKey[] = "KEY.B";
  char lineCondition[] = "User_Pref\xC4[";
  char lineConditionMode[] = "EXIST";
  char fileCondition[] = "ZZ-Top";
  char fileConditionMode[] = "NotExist";
  byOrdinal(file.c_str(), lineKey, lineCondition, lineConditionMode, fileCondition,
            fileConditionMode, kNewLine);
  EXPECT_STREQ(lineKey, "KEY.B");
  EXPECT_STREQ(lineCondition, "user_pref\xC4[");
  EXPECT_STREQ(lineConditionMode, "exist");
  EXPECT_STREQ(fileCondition, "zz-top");
  EXPECT_STREQ(fileConditionMode, "notexist");
  // No key line carries the condition with its odd bytes, so nothing changes.
  EXPECT_EQ(ReadAll(file), kOld);
}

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
  char empty[4][1] = {{0}, {0}, {0}, {0}};
  call("prefs.js", "key.b", empty[0], empty[1], empty[2], empty[3], kNewLine);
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
  ASSERT_TRUE(SetDacl(file, ("D:P(A;;FA;;;SY)(A;;FA;;;" + sid + ")").c_str())) << GetLastError();
  const std::string dacl = DaclText(file);
  const DWORD attributes = GetFileAttributesA(file.c_str());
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
    const DWORD attributes = GetFileAttributesA(target.c_str());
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
    if (r.makeDirectory) {
      EXPECT_TRUE(DirectoryEntries(target + "\\").empty()) << r.name;
    }
  }
}

// Every name the call would give its temporary file is taken (by a
// directory): it must end with status 1 and leave the file as it was.
TEST(SearchReplaceFileLine, NoTemporaryFileEndsTheHostAndKeepsTheFile) {
  ScratchDir dir;
  const std::string file = dir / "prefs.js";
  ASSERT_TRUE(WriteFileBytes(file, kOld));
  std::string command = QuoteArg(BinDir() + "setupaid-call.exe") + " SearchReplaceFileLine " +
                        QuoteArg(file) + " key.b \"\" \"\" \"\" \"\" @c:new\\n";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  setupaid::UniqueProcessInformation child;
  ASSERT_TRUE(CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, CREATE_SUSPENDED,
                             nullptr, nullptr, &startup, &child.info))
      << GetLastError();
  char name[64];
  for (unsigned n = 0; n < 100; ++n) {
    std::snprintf(name, sizeof name, "~sa%lx-%u.tmp", child.info.dwProcessId, n);
    CreateDirectoryA((dir / name).c_str(), nullptr);
  }
  ResumeThread(child.info.hThread);
  ASSERT_EQ(WaitForSingleObject(child.info.hProcess, 60000), WAIT_OBJECT_0);
  DWORD exitCode = 0xdeadbeef;
  GetExitCodeProcess(child.info.hProcess, &exitCode);
  EXPECT_EQ(exitCode, 1u);
  EXPECT_EQ(ReadAll(file), kOld);
  EXPECT_EQ(DirectoryEntries(dir.path()).size(), 101u);
}

// A file larger than the host's address space cannot be held in memory: the
// call ends the host with status 1 and leaves the file, and nothing beside it.
TEST(SearchReplaceFileLine, FileTooLargeToHoldEndsTheHostAndKeepsTheFile) {
  ScratchDir dir;
  const std::string file = dir / "prefs.js";
  ASSERT_TRUE(WriteFileBytes(file, kOld));
  LARGE_INTEGER size;
  size.QuadPart = 0xF0000000ll;  // sparse, so it costs no disk
  {
    setupaid::UniqueFile handle(
        CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(handle) << GetLastError();
    ASSERT_TRUE(SetFilePointerEx(handle.get(), size, nullptr, FILE_BEGIN)) << GetLastError();
    ASSERT_TRUE(SetEndOfFile(handle.get())) << GetLastError();
  }
  const ChildResult result =
      RunTool({"SearchReplaceFileLine", file, "key.b", "", "", "", "", "@c:new\\n"});
  EXPECT_EQ(result.exitCode, 1u) << result.output;
  WIN32_FILE_ATTRIBUTE_DATA data{};
  ASSERT_TRUE(GetFileAttributesExA(file.c_str(), GetFileExInfoStandard, &data));
  EXPECT_EQ(data.nFileSizeHigh, static_cast<DWORD>(size.HighPart));
  EXPECT_EQ(data.nFileSizeLow, size.LowPart);
  setupaid::UniqueFile reader(
      CreateFileA(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(reader) << GetLastError();
  char head[sizeof kOld] = {};
  DWORD got = 0;
  ASSERT_TRUE(ReadFile(reader.get(), head, sizeof kOld - 1, &got, nullptr));
  EXPECT_EQ(std::string(head, got), kOld);
  EXPECT_EQ(DirectoryEntries(dir.path()).size(), 1u);
}

// A child rewriting a large file is killed at random moments: the file then
// holds exactly the old or exactly the new content.
TEST(SearchReplaceFileLine, KilledRewriteLeavesOldOrNewContent) {
  ScratchDir dir;
  const std::string file = dir / "prefs.js";
  std::string old;
  for (int i = 0; i < 150000; ++i) {
    old += "user_pref(\"kill.key." + std::to_string(i % 7) + "\", \"value " + std::to_string(i) +
           "\");\r\n";
  }
  ASSERT_TRUE(WriteFileBytes(file, old));
  const std::string command = QuoteArg(BinDir() + "setupaid-call.exe") + " SearchReplaceFileLine " +
                              QuoteArg(file) + " kill.key.3 \"\" \"\" \"\" \"\" @c:new\\n";

  const DWORD started = GetTickCount();
  const ChildResult full = RunChild(command);
  const DWORD fullRun = GetTickCount() - started;
  ASSERT_EQ(full.exitCode, 0u) << full.output;
  const std::string rewritten = ReadAll(file);
  ASSERT_NE(rewritten, old);

  std::srand(GetCurrentProcessId());
  // bench/kill_rewrite.sh runs this case with many more trials.
  const char* trialsSetting = std::getenv("SETUPAID_KILL_TRIALS");
  const int trials = trialsSetting ? std::atoi(trialsSetting) : 30;
  int sawOld = 0, sawNew = 0;
  for (int trial = 0; trial < trials; ++trial) {
    ASSERT_TRUE(WriteFileBytes(file, old));
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;  // its output goes nowhere
    setupaid::UniqueProcessInformation child;
    std::vector<char> line(command.begin(), command.end());
    line.push_back('\0');
    ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &startup, &child.info))
        << GetLastError();
    // The first half is mostly the start of the process; aim past it.
    const DWORD wait = fullRun / 2 + static_cast<DWORD>(std::rand() % (fullRun * 2 / 3 + 1));
    if (WaitForSingleObject(child.info.hProcess, wait) == WAIT_TIMEOUT) {
      TerminateProcess(child.info.hProcess, 0xdead);
    }
    WaitForSingleObject(child.info.hProcess, INFINITE);
    const std::string now = ReadAll(file);
    sawOld += now == old;
    sawNew += now == rewritten;
    EXPECT_TRUE(now == old || now == rewritten)
        << "trial " << trial << " killed after " << wait << " ms: " << now.size() << " bytes, file "
        << (GetFileAttributesA(file.c_str()) == INVALID_FILE_ATTRIBUTES ? "missing" : "present");
  }
  std::printf("full run %lu ms; old content after %d kills, new after %d\n", fullRun, sawOld,
              sawNew);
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
  ASSERT_EQ(reinterpret_cast<FARPROC>(call), GetProcAddress(dll.get(), MAKEINTRESOURCEA(14)));
  {
    ScratchDir dir;
    const std::string file = dir / "prefs.js";
    ASSERT_TRUE(WriteFileBytes(file, kOld));
    char empty[3][1] = {{0}, {0}, {0}};
    char mode[] = "NotExist";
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
    if (holder.info.hProcess) {
      TerminateProcess(holder.info.hProcess, 0);
      WaitForExit(holder);
    }
    if (f.make == Make::kFile || f.make == Make::kReadOnly || f.make == Make::kHeld) {
      EXPECT_EQ(ReadAll(target), kOld);
    }
    const size_t made = f.make == Make::kNothing ? 0u : 1u;
    EXPECT_EQ(DirectoryEntries(dir.path()).size(), made);
    SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_NORMAL);
  }
}

}  // namespace
