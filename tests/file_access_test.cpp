// The file layer through the real DLL, as on a busy machine: another
// program's brief hold on a file is outlasted, a long one ends the call after
// the retry budget with the file as it was, an on-access scanner never ends
// the installer, and the four exports that take file paths accept paths
// longer than MAX_PATH.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "exports/owners.h"
#include "exports/setupaid.h"
#include "support/setupaid_test.h"

using namespace setupaid_test;

namespace {

const char kOld[] = "user_pref(\"a\", 1);\r\nuser_pref(\"Key.b\", 2);\r\nuser_pref(\"c\", 3);\r\n";
const char kKept[] = "user_pref(\"a\", 1);\r\nuser_pref(\"c\", 3);\r\n";
const char kMail[] = "user_pref(\"mail.directory\", \"C:\\\\Mail\\\\Box\");\r\n";
const char kMailValue[] = "C:\\Mail\\Box";

std::string NewLine(int n) { return "user_pref(\"key.b\", " + std::to_string(n) + ");\n"; }
std::string Rewritten(int n) {
  return std::string(kKept) + "user_pref(\"key.b\", " + std::to_string(n) + ");\r\n";
}

class FileAccess : public ::testing::Test {
 protected:
  void SetUp() override {
    *dll_.put() = LoadSetupaid();
    ASSERT_TRUE(dll_);
    srfl_ = Export<PFN_SearchReplaceFileLine>(dll_.get(), "SearchReplaceFileLine");
    mail_ = Export<PFN_GetMailPath>(dll_.get(), "GetMailPath");
    direxist_ = Export<PFN_direxist>(dll_.get(), "direxist");
    fileexist_ = Export<PFN_fileexist>(dll_.get(), "fileexist");
    walk_ = Export<PFN_UpdateUsersPrefsJsKV>(dll_.get(), "UpdateUsersPrefsJsKV");
    ASSERT_TRUE(srfl_ && mail_ && direxist_ && fileexist_ && walk_);
  }

  // The plain-mode edit that drops key.b and appends it with the value n.
  void Rewrite(const std::string& path, int n) {
    char empty[4][1] = {{0}, {0}, {0}, {0}};
    srfl_(path.c_str(), "key.b", empty[0], empty[1], empty[2], empty[3], NewLine(n).c_str());
  }

  std::string MailPath(const std::string& path) {
    char buffer[4096] = "sentinel";
    EXPECT_EQ(mail_(path.c_str(), buffer), 0);
    return buffer;
  }

  ScratchDir dir_;
  setupaid::UniqueModule dll_;
  PFN_SearchReplaceFileLine srfl_ = nullptr;
  PFN_GetMailPath mail_ = nullptr;
  PFN_direxist direxist_ = nullptr;
  PFN_fileexist fileexist_ = nullptr;
  PFN_UpdateUsersPrefsJsKV walk_ = nullptr;
};

// Under Wine a hold in share mode 0 stops the open of the original, and one
// in any other mode stops the rename over it; both are waited out.
TEST_F(FileAccess, HoldsOfUpToTwoSecondsAreOutlasted) {
  const DWORD kShares[] = {0, FILE_SHARE_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE};
  int n = 0;
  for (DWORD holdMs : {300u, 1500u}) {
    for (DWORD share : kShares) {
      SCOPED_TRACE("share " + std::to_string(share) + ", " + std::to_string(holdMs) + " ms");
      const std::string file = dir_ / "prefs.js";
      ASSERT_TRUE(WriteFileBytes(file, kOld));
      setupaid::UniqueProcessInformation holder;
      ASSERT_TRUE(StartHold(file, share, holdMs, &holder));
      const double started = NowMs();
      Rewrite(file, ++n);
      const double took = NowMs() - started;
      std::printf("share %lu, hold %lu ms: the call took %.0f ms\n", share, holdMs, took);
      // It waited, so the hold was real.
      EXPECT_GT(took, holdMs * 0.6);
      EXPECT_EQ(ReadAll(file), Rewritten(n));
      EXPECT_EQ(DirectoryEntries(dir_.path()), std::vector<std::string>{"prefs.js"});
      EXPECT_EQ(WaitForExit(holder), 0u);
    }
  }
  const std::string prefs = dir_ / "mail.js";
  ASSERT_TRUE(WriteFileBytes(prefs, kMail));
  setupaid::UniqueProcessInformation holder;
  ASSERT_TRUE(StartHold(prefs, 0, 800, &holder));
  const double started = NowMs();
  EXPECT_EQ(MailPath(prefs), kMailValue);
  EXPECT_GT(NowMs() - started, 800 * 0.6);
  WaitForExit(holder);
}

// A hold past the budget: the rewrite ends the host with status 1 after about
// 5 s, with the original as it was and no temporary file; GetMailPath gives
// the empty buffer. Both run at once to keep the test short.
TEST_F(FileAccess, HoldPastTheBudgetGivesUpCleanly) {
  const std::string file = dir_ / "prefs.js";
  const std::string prefs = dir_ / "mail.js";
  ASSERT_TRUE(WriteFileBytes(file, kOld));
  ASSERT_TRUE(WriteFileBytes(prefs, kMail));
  // Share mode read lets the call make its temporary file; the rename fails.
  setupaid::UniqueProcessInformation fileHolder, prefsHolder;
  ASSERT_TRUE(StartHold(file, FILE_SHARE_READ, 10000, &fileHolder));
  ASSERT_TRUE(StartHold(prefs, 0, 10000, &prefsHolder));

  const std::string call = QuoteArg(BinDir() + "setupaid-call.exe") + " SearchReplaceFileLine " +
                           QuoteArg(file) + " key.b \"\" \"\" \"\" \"\" @c:new\\n";
  const double started = NowMs();
  setupaid::UniqueProcessInformation child;
  ASSERT_TRUE(StartProcess(call, &child));
  const double mailStarted = NowMs();
  EXPECT_EQ(MailPath(prefs), "");
  const double mailTook = NowMs() - mailStarted;
  const DWORD exitCode = WaitForExit(child);
  const double took = NowMs() - started;
  std::printf("GetMailPath gave up after %.0f ms, the rewrite after %.0f ms\n", mailTook, took);
  EXPECT_GT(mailTook, 4000);
  EXPECT_LT(mailTook, 8000);
  EXPECT_EQ(exitCode, 1u);
  EXPECT_GT(took, 4000);
  EXPECT_LT(took, 8000);
  EXPECT_EQ(ReadAll(file), kOld);
  TerminateProcess(fileHolder.info.hProcess, 0);
  TerminateProcess(prefsHolder.info.hProcess, 0);
  WaitForExit(fileHolder);
  WaitForExit(prefsHolder);
  std::vector<std::string> expected{"mail.js", "prefs.js"};
  std::vector<std::string> entries = DirectoryEntries(dir_.path());
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, expected);
}

// A process that opens every file that appears or changes, for 50 to 300 ms:
// rewrites one after another meet it on nearly every call.
TEST_F(FileAccess, ScannerNeverEndsTheInstaller) {
  const std::string watched = dir_ / "watched";
  ASSERT_TRUE(CreateDirectoryA(watched.c_str(), nullptr));
  const std::string file = watched + "\\prefs.js";
  ASSERT_TRUE(WriteFileBytes(file, kOld));
  // Three profiles for the walk, inside the watched tree.
  const std::string install = dir_ / "install";
  ASSERT_TRUE(CreateDirectoryA(install.c_str(), nullptr));
  ASSERT_TRUE(InstallKvStore(install + "\\"));
  std::string registry = "!nolog\n";
  std::vector<std::string> profiles;
  for (const char* name : {"ann", "bob", "cy"}) {
    const std::string profile = watched + "\\" + name;
    ASSERT_TRUE(CreateDirectoryA(profile.c_str(), nullptr));
    ASSERT_TRUE(WriteFileBytes(profile + "\\prefs.js", kOld));
    registry += std::string(name) + "=" + profile + "\n";
    profiles.push_back(profile + "\\prefs.js");
  }
  ASSERT_TRUE(WriteFileBytes(install + "\\kvstore.txt", registry));

  // One scanner for the file, one for the profiles, so that each is seen to
  // meet the calls.
  NamedEvent fileReady, profilesReady, stop(true);
  setupaid::UniqueProcessInformation fileScanner, profilesScanner;
  const std::string scanner = QuoteArg(BinDir() + "scanner.exe") + " ";
  std::string profileDirs;
  for (const std::string& prefs : profiles) {
    profileDirs += " " + QuoteArg(prefs.substr(0, prefs.rfind('\\')));
  }
  ASSERT_TRUE(StartProcess(scanner + fileReady.name + " " + stop.name + " " + QuoteArg(watched),
                           &fileScanner));
  ASSERT_TRUE(
      StartProcess(scanner + profilesReady.name + " " + stop.name + profileDirs, &profilesScanner));
  ASSERT_EQ(WaitForSingleObject(fileReady.handle.get(), 30000), WAIT_OBJECT_0);
  ASSERT_EQ(WaitForSingleObject(profilesReady.handle.get(), 30000), WAIT_OBJECT_0);

  double started = NowMs();
  for (int n = 1; n <= 100; ++n) {
    Rewrite(file, n);
    ASSERT_EQ(ReadAll(file), Rewritten(n)) << "rewrite " << n;
  }
  const double rewrites = NowMs() - started;
  started = NowMs();
  for (int n = 1; n <= 20; ++n) {
    char empty[4][1] = {{0}, {0}, {0}, {0}};
    ASSERT_EQ(
        walk_(install.c_str(), "key.b", empty[0], empty[1], empty[2], empty[3], NewLine(n).c_str()),
        0);
    for (const std::string& prefs : profiles) ASSERT_EQ(ReadAll(prefs), Rewritten(n)) << prefs;
  }
  const double walks = NowMs() - started;
  SetEvent(stop.handle.get());
  const DWORD fileHolds = WaitForExit(fileScanner);
  const DWORD profileHolds = WaitForExit(profilesScanner);
  std::printf("100 rewrites in %.0f ms, %lu holds; 20 walks in %.0f ms, %lu holds\n", rewrites,
              fileHolds, walks, profileHolds);
  // Not vacuous: the scanners held the files again and again.
  EXPECT_GE(fileHolds, 50u);
  EXPECT_LT(fileHolds, 0xdead0000u);
  EXPECT_GE(profileHolds, 30u);
  EXPECT_LT(profileHolds, 0xdead0000u);
  for (const std::string& name : DirectoryEntries(watched + "\\")) {
    EXPECT_TRUE(name == "prefs.js" || name == "ann" || name == "bob" || name == "cy") << name;
  }
  for (const std::string& prefs : profiles) {
    EXPECT_EQ(DirectoryEntries(prefs.substr(0, prefs.rfind('\\') + 1)),
              std::vector<std::string>{"prefs.js"});
  }
}

// A directory of exactly `length` characters under base (which ends with a
// backslash), made with all its parents.
std::string MakeDirectoryOfLength(const std::string& base, size_t length) {
  std::string path = base;
  while (length - path.size() > 255) {
    path += std::string(200, 'd');
    CreateDirectoryW(WideForm(path).c_str(), nullptr);
    path += '\\';
  }
  path += std::string(length - path.size(), 'd');
  CreateDirectoryW(WideForm(path).c_str(), nullptr);
  return path;
}

TEST_F(FileAccess, PathsPastMaxPathWorkInTheFourExports) {
  char current[MAX_PATH];
  ASSERT_TRUE(GetCurrentDirectoryA(MAX_PATH, current));
  // Relative paths count from here.
  ASSERT_TRUE(SetCurrentDirectoryA(dir_.path().c_str()));
  int n = 0;
  for (size_t length : {259u, 260u, 261u, 300u, 1000u}) {
    for (const char* form : {"absolute", "\\\\?\\ form", "relative"}) {
      const std::string name = std::string(form) + ", " + std::to_string(length);
      SCOPED_TRACE(name);
      const bool relative = form[0] == 'r';
      const bool longForm = form[0] == '\\';
      const std::string root = dir_ / ("t" + std::to_string(++n)) + "\\";
      ASSERT_TRUE(CreateDirectoryA(root.c_str(), nullptr));
      // The file's path as passed is `length` characters long; its name
      // fills what the directories leave.
      const size_t fileLength = relative   ? dir_.path().size() + length
                                : longForm ? length - 4
                                           : length;
      const size_t nameLength = 12;
      const std::string dir = MakeDirectoryOfLength(root, fileLength - nameLength - 1);
      const std::string file = dir + "\\" + std::string(nameLength - 3, 'f') + ".js";
      ASSERT_EQ(file.size(), fileLength);
      ASSERT_TRUE(WriteFileBytes(file, std::string(kOld) + kMail));
      ASSERT_EQ(GetFileAttributesW(WideForm(file).c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
      auto passed = [&](const std::string& path) {
        if (relative) return path.substr(dir_.path().size());
        return longForm ? "\\\\?\\" + path : path;
      };
      ASSERT_EQ(passed(file).size(), length);

      EXPECT_EQ(direxist_(passed(file).c_str()), 1);
      EXPECT_EQ(direxist_(passed(dir).c_str()), 1);
      EXPECT_EQ(direxist_(passed(file + "x").c_str()), 0);
      EXPECT_EQ(fileexist_(passed(file).c_str()), 1);
      EXPECT_EQ(fileexist_(passed(dir + "\\*.js").c_str()), 1);
      EXPECT_EQ(fileexist_(passed(dir + "\\*.txt").c_str()), 0);
      EXPECT_EQ(fileexist_(passed(dir).c_str()), 0);  // a directory that is not hidden
      EXPECT_EQ(MailPath(passed(file)), kMailValue);
      Rewrite(passed(file), n);
      EXPECT_EQ(ReadAll(file), std::string(kKept) + kMail + "user_pref(\"key.b\", " +
                                   std::to_string(n) + ");\r\n");
      EXPECT_EQ(DirectoryEntries(dir + "\\"),
                std::vector<std::string>{file.substr(dir.size() + 1)});
    }
  }
  SetCurrentDirectoryA(current);
}

}  // namespace
