// The edit lock through the real DLL: editors in several processes and
// threads, naming one file by any of its paths, append lines to it at once
// and none is lost; an editor that dies holding the lock stops no one, and
// the next editor removes what it left, never what another file's or a live
// editor's is; an editor waits for the holder of the lock's named mutex
// within the retry budget, and readers never wait for it.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "exports/owners.h"
#include "exports/setupaid.h"
#include "support/setupaid_test.h"

using namespace setupaid_test;

namespace {

const char kOld[] =
    "user_pref(\"a\", 1);\r\n"
    "user_pref(\"mail.directory\", \"C:\\\\Mail\");\r\n"
    "user_pref(\"c\", 3);\r\n";
const char kMailValue[] = "C:\\Mail";
constexpr int kCalls = 100;

// One line_appender run through this tree's DLL.
struct Editor {
  std::string options;  // each with a space before it
  std::string path;     // the file, or the install directory with --walk
  std::string tag;
  int threads;
  int count;
};

std::string CommandLine(const Editor& run) {
  return QuoteArg(BinDir() + "line_appender.exe") + run.options + " " +
         QuoteArg(BinDir() + "setupaid.dll") + " " + QuoteArg(run.path) + " " + run.tag + " " +
         std::to_string(run.threads) + " " + std::to_string(run.count);
}

// The lines of a file written with CR LF line ends.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// Checks that the file holds the old lines, then each expected line exactly
// once, in any order, and nothing else.
::testing::AssertionResult HoldsEachLineOnce(const std::string& path,
                                             const std::vector<std::string>& expected) {
  const std::vector<std::string> lines = Lines(ReadAll(path));
  const std::vector<std::string> old = Lines(kOld);
  std::map<std::string, int> seen;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i < old.size() && lines[i] != old[i]) {
      return ::testing::AssertionFailure() << path << ": line " << i << " is " << lines[i];
    }
    if (i >= old.size()) ++seen[lines[i]];
  }
  int missing = 0, repeated = 0;
  for (const std::string& line : expected) {
    missing += seen[line] == 0;
    repeated += seen[line] > 1;
  }
  const size_t total = lines.size() - std::min(lines.size(), old.size());
  if (missing == 0 && repeated == 0 && total == expected.size()) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << path << ": " << missing << " of " << expected.size() << " lines missing, " << repeated
         << " repeated, " << total << " lines after the old ones";
}

// The lines a run appends.
void AddExpected(const Editor& run, std::vector<std::string>* expected) {
  for (int t = 0; t < run.threads; ++t) {
    for (int n = 1; n <= run.count; ++n) {
      expected->push_back(run.tag + " " + std::to_string(t) + " " + std::to_string(n));
    }
  }
}

// Starts the runs, each of which sets its own event once loaded, then lets
// them all go at once and returns their exit codes.
std::vector<DWORD> RunAtOnce(const std::vector<Editor>& runs) {
  NamedEvent go(true);
  std::vector<NamedEvent> ready(runs.size());
  std::vector<setupaid::UniqueProcessInformation> editors(runs.size());
  std::vector<DWORD> codes(runs.size(), 0xdeadbeef);
  for (size_t i = 0; i < runs.size(); ++i) {
    Editor run = runs[i];
    run.options += " --ready " + ready[i].name + " --go " + go.name;
    EXPECT_TRUE(StartProcess(CommandLine(run), &editors[i])) << CommandLine(run);
    EXPECT_EQ(WaitForSingleObject(ready[i].handle.get(), 30000), WAIT_OBJECT_0) << run.tag;
  }
  SetEvent(go.handle.get());
  for (size_t i = 0; i < editors.size(); ++i) codes[i] = WaitForExit(editors[i], 120000);
  return codes;
}

// The names in dir, sorted.
std::vector<std::string> SortedEntries(const std::string& dir) {
  std::vector<std::string> names = DirectoryEntries(dir);
  std::sort(names.begin(), names.end());
  return names;
}

class EditLock : public ::testing::Test {
 protected:
  std::string MakeProfile(const std::string& name) {
    const std::string profile = dir_ / name;
    EXPECT_TRUE(CreateDirectoryA(profile.c_str(), nullptr)) << profile;
    EXPECT_TRUE(WriteFileBytes(profile + "\\prefs.js", kOld));
    return profile;
  }

  ScratchDir dir_;
};

// Four processes, one of them with two threads, append 100 lines each while a
// profile walk appends its own to the same file, the prefs.js of one of its
// two profiles: every call answers 0 and every line is there exactly once.
TEST_F(EditLock, ConcurrentEditorsLoseNoLine) {
  const std::string shared = MakeProfile("shared");
  const std::string other = MakeProfile("other");
  const std::string install = dir_ / "install";
  ASSERT_TRUE(CreateDirectoryA(install.c_str(), nullptr));
  ASSERT_TRUE(InstallKvStore(install + "\\"));
  ASSERT_TRUE(WriteFileBytes(install + "\\kvstore.txt",
                             "!nolog\nshared=" + shared + "\nother=" + other + "\n"));
  const std::string file = shared + "\\prefs.js";

  const std::vector<Editor> runs = {{"", file, "a", 1, kCalls},
                                    {"", file, "b", 1, kCalls},
                                    {"", file, "c", 1, kCalls},
                                    {"", file, "d", 2, kCalls},
                                    {" --walk", install, "walk", 1, kCalls}};
  std::vector<std::string> expected, expectedOther;
  for (const Editor& run : runs) AddExpected(run, &expected);
  AddExpected(runs.back(), &expectedOther);
  const double started = NowMs();
  const std::vector<DWORD> codes = RunAtOnce(runs);
  std::printf("%zu edits of one file in %.0f ms\n", expected.size(), NowMs() - started);
  for (size_t i = 0; i < codes.size(); ++i) {
    EXPECT_EQ(codes[i], 0u) << "calls that failed, editor " << runs[i].tag;
  }
  EXPECT_TRUE(HoldsEachLineOnce(file, expected));
  EXPECT_TRUE(HoldsEachLineOnce(other + "\\prefs.js", expectedOther));
  EXPECT_EQ(DirectoryEntries(shared + "\\"), std::vector<std::string>{"prefs.js"});
  EXPECT_EQ(DirectoryEntries(other + "\\"), std::vector<std::string>{"prefs.js"});
}

// Every path that names the file takes the one lock.
TEST_F(EditLock, EveryPathOfTheFileTakesTheOneLock) {
  // Long names, so that the short path differs from the long one.
  const std::string folder = "Edit Lock Folder";
  const std::string name = "Shared Preferences.js";
  ASSERT_TRUE(CreateDirectoryA((dir_ / folder).c_str(), nullptr));
  const std::string file = dir_ / folder + "\\" + name;
  ASSERT_TRUE(WriteFileBytes(file, kOld));

  std::string upper = file;
  CharUpperBuffA(&upper[0], static_cast<DWORD>(upper.size()));
  wchar_t shortWide[MAX_PATH];
  const DWORD shortLength = GetShortPathNameW(WideForm(file).c_str(), shortWide, MAX_PATH);
  ASSERT_GT(shortLength, 0u) << GetLastError();
  ASSERT_LT(shortLength, static_cast<DWORD>(MAX_PATH));
  const std::string shortPath(shortWide, shortWide + shortLength);
  EXPECT_EQ(shortPath.find(' '), std::string::npos) << shortPath;
  std::string slashes = file;
  for (char& c : slashes) {
    if (c == '\\') c = '/';
  }
  constexpr int kFormCalls = 50;
  const std::vector<Editor> runs = {{"", file, "written", 1, kFormCalls},
                                    {"", upper, "upper", 1, kFormCalls},
                                    {"", "\\\\?\\" + file, "long", 1, kFormCalls},
                                    {"", folder + "\\" + name, "relative", 1, kFormCalls},
                                    {"", shortPath, "short", 1, kFormCalls},
                                    {"", slashes, "slashes", 1, kFormCalls}};
  std::vector<std::string> expected;
  for (const Editor& run : runs) {
    std::printf("%-8s %s\n", run.tag.c_str(), run.path.c_str());
    AddExpected(run, &expected);
  }
  // The relative path counts from the editors' current directory, which they
  // take from this process as they start.
  char current[MAX_PATH];
  ASSERT_TRUE(GetCurrentDirectoryA(MAX_PATH, current));
  ASSERT_TRUE(SetCurrentDirectoryA(dir_.path().c_str()));
  const std::vector<DWORD> codes = RunAtOnce(runs);
  SetCurrentDirectoryA(current);
  for (size_t i = 0; i < codes.size(); ++i) {
    EXPECT_EQ(codes[i], 0u) << "calls that failed, path " << runs[i].path;
  }
  EXPECT_TRUE(HoldsEachLineOnce(file, expected));
  EXPECT_EQ(DirectoryEntries(dir_ / folder + "\\"), std::vector<std::string>{name});
}

// An editor killed while it holds the lock (its rename waits out another
// program's hold on the file, which shares reading) leaves the mutex
// abandoned, or gone with its last handle; either way the next editor goes
// through at once, and removes the temporary file the killed one left.
TEST_F(EditLock, EditorKilledHoldingTheLockStopsNoOne) {
  struct Case {
    const char* name;
    bool keepHandle;  // whether this process keeps the mutex in being
  };
  const Case kCases[] = {{"mutex abandoned", true}, {"mutex gone", false}};
  int n = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir_ / ("prefs" + std::to_string(++n) + ".js");
    ASSERT_TRUE(WriteFileBytes(file, kOld));
    const std::wstring name = LockName(file);
    setupaid::UniqueProcessInformation holder;
    ASSERT_TRUE(StartHold(file, FILE_SHARE_READ, 30000, &holder));
    setupaid::UniqueProcessInformation killed;
    ASSERT_TRUE(StartProcess(CommandLine({"", file, "killed", 1, 1}), &killed));

    // Inside its locked section: the mutex exists and another owns it.
    setupaid::UniqueHandle mutex;
    bool owned = false;
    for (const double start = NowMs(); !owned && NowMs() - start < 4000; Sleep(10)) {
      *mutex.put() = OpenMutexW(SYNCHRONIZE, FALSE, name.c_str());
      if (!mutex) continue;
      const DWORD wait = WaitForSingleObject(mutex.get(), 0);
      owned = wait == WAIT_TIMEOUT;
      // Taken between the editor's create and its wait: give it back.
      if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) ReleaseMutex(mutex.get());
    }
    EXPECT_TRUE(owned) << "the editor never held the lock";
    EXPECT_EQ(WaitForSingleObject(killed.info.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    TerminateProcess(killed.info.hProcess, 0xdead);
    EXPECT_EQ(WaitForExit(killed), 0xdeadu);
    if (!c.keepHandle) {
      mutex.reset();
      SetLastError(0xdeadbeef);
      EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, name.c_str()), nullptr);
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    }
    TerminateProcess(holder.info.hProcess, 0);
    WaitForExit(holder);

    const double started = NowMs();
    const ChildResult next = RunChild(CommandLine({"", file, "next", 1, 1}));
    const double took = NowMs() - started;
    std::printf("%s: the next editor took %.0f ms\n", c.name, took);
    EXPECT_EQ(next.exitCode, 0u) << next.output;
    EXPECT_LT(took, 4000);
    EXPECT_EQ(ReadAll(file), std::string(kOld) + "next 0 1\r\n");
    if (c.keepHandle) {
      // The next editor took the abandoned mutex and let it go.
      EXPECT_EQ(WaitForSingleObject(mutex.get(), 0), static_cast<DWORD>(WAIT_OBJECT_0));
      ReleaseMutex(mutex.get());
    }
  }
  EXPECT_EQ(SortedEntries(dir_.path()), (std::vector<std::string>{"prefs1.js", "prefs2.js"}));
}

// This process holds the lock by its documented name: an editor waits for
// it, and gives up with ERROR_SHARING_VIOLATION once the budget is spent.
// Readers answer at once meanwhile.
TEST_F(EditLock, EditorWaitsForTheHolderWithinTheBudget) {
  setupaid::UniqueModule dll(LoadSetupaid());
  ASSERT_TRUE(dll);
  const auto mailPath = Export<PFN_GetMailPath>(dll.get(), "GetMailPath");
  const auto direxist = Export<PFN_direxist>(dll.get(), "direxist");
  const auto fileexist = Export<PFN_fileexist>(dll.get(), "fileexist");
  ASSERT_TRUE(mailPath && direxist && fileexist);

  struct Case {
    const char* name;
    DWORD holdMs;
    bool edited;
  };
  const Case kCases[] = {{"let go after 1 s", 1000, true}, {"held for 6 s", 6000, false}};
  int n = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir_ / ("prefs" + std::to_string(++n) + ".js");
    ASSERT_TRUE(WriteFileBytes(file, kOld));
    SetLastError(0xdeadbeef);
    setupaid::UniqueHandle mutex(CreateMutexW(nullptr, TRUE, LockName(file).c_str()));
    ASSERT_TRUE(mutex) << GetLastError();
    ASSERT_EQ(GetLastError(), 0u);

    NamedEvent ready;
    ChildResult editor;
    double ended = 0;
    std::thread run([&] {
      editor = RunChild(CommandLine({" --ready " + ready.name, file, "waited", 1, 1}));
      ended = NowMs();
    });
    EXPECT_EQ(WaitForSingleObject(ready.handle.get(), 30000), WAIT_OBJECT_0);
    const double readyAt = NowMs();
    // On another thread: this one owns the mutex and would take it again.
    std::thread readers([&] {
      char buffer[4096] = "sentinel";
      double at = NowMs();
      EXPECT_EQ(mailPath(file.c_str(), buffer), 0);
      EXPECT_STREQ(buffer, kMailValue);
      EXPECT_LT(NowMs() - at, 2500) << "GetMailPath waited";
      at = NowMs();
      EXPECT_EQ(direxist(file.c_str()), 1);
      EXPECT_EQ(direxist((file + "x").c_str()), 0);
      EXPECT_EQ(fileexist(file.c_str()), 1);
      EXPECT_LT(NowMs() - at, 2500) << "direxist or fileexist waited";
    });
    readers.join();

    Sleep(static_cast<DWORD>(std::max(0.0, readyAt + c.holdMs - NowMs())));
    EXPECT_EQ(ReadAll(file), kOld) << "edited while the lock was held";
    const double letGo = NowMs();
    EXPECT_TRUE(ReleaseMutex(mutex.get())) << GetLastError();
    run.join();
    std::printf("%s: the editor ended %.0f ms after it was ready\n", c.name, ended - readyAt);
    if (c.edited) {
      EXPECT_EQ(editor.exitCode, 0u) << editor.output;
      EXPECT_GE(ended, letGo);
      EXPECT_EQ(ReadAll(file), std::string(kOld) + "waited 0 1\r\n");
    } else {
      EXPECT_EQ(editor.exitCode, 1u) << editor.output;
      EXPECT_NE(editor.output.find("answer 0x80070020"), std::string::npos) << editor.output;
      EXPECT_LT(ended, letGo);
      EXPECT_GT(ended - readyAt, 4500);
      EXPECT_EQ(ReadAll(file), kOld);
    }
  }
  EXPECT_EQ(SortedEntries(dir_.path()), (std::vector<std::string>{"prefs1.js", "prefs2.js"}));
}

// A mutex by the lock's name that an editor may not open, as one made by an
// editor of other rights (an elevated installer): the editor waits as for
// any holder, and holds the file open no more meanwhile, so that the other
// editor can put its new file in place; once the mutex is gone, the edit is
// made on that new file.
TEST_F(EditLock, EditorWaitsForALockItMayNotOpenWithoutHoldingTheFile) {
  const std::string file = dir_ / "prefs.js";
  ASSERT_TRUE(WriteFileBytes(file, kOld));
  // An empty DACL: no one but this process's handle may use it.
  SECURITY_DESCRIPTOR descriptor;
  ACL acl;
  ASSERT_TRUE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
  ASSERT_TRUE(InitializeAcl(&acl, sizeof acl, ACL_REVISION));
  ASSERT_TRUE(SetSecurityDescriptorDacl(&descriptor, TRUE, &acl, FALSE));
  SECURITY_ATTRIBUTES security{sizeof security, &descriptor, FALSE};
  setupaid::UniqueHandle mutex(CreateMutexW(&security, TRUE, LockName(file).c_str()));
  ASSERT_TRUE(mutex) << GetLastError();

  NamedEvent ready;
  ChildResult editor;
  std::thread run([&] {
    editor = RunChild(CommandLine({" --ready " + ready.name, file, "waited", 1, 1}));
  });
  EXPECT_EQ(WaitForSingleObject(ready.handle.get(), 30000), WAIT_OBJECT_0);
  Sleep(300);
  // The other editor's new file goes in place while this one waits.
  const std::string written = dir_ / "new.js";
  ASSERT_TRUE(WriteFileBytes(written, std::string(kOld) + "other 0 1\r\n"));
  bool replaced = false;
  DWORD error = 0;
  for (const double start = NowMs(); !replaced && NowMs() - start < 1500;) {
    replaced = MoveFileExA(written.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING);
    error = GetLastError();
    if (!replaced) Sleep(10);
  }
  EXPECT_TRUE(replaced) << "the waiting editor held the file: error " << error;
  EXPECT_EQ(ReadAll(file), std::string(kOld) + "other 0 1\r\n") << "edited while the lock was held";
  EXPECT_TRUE(ReleaseMutex(mutex.get()));
  mutex.reset();
  run.join();
  EXPECT_EQ(editor.exitCode, 0u) << editor.output;
  EXPECT_EQ(ReadAll(file), std::string(kOld) + "other 0 1\r\nwaited 0 1\r\n");
  EXPECT_EQ(SortedEntries(dir_.path()), std::vector<std::string>{"prefs.js"});
}

// An editing loop killed at random moments: the file is whole every time,
// and the next edit leaves nothing beside it but what was there before: a
// temporary file of another file in the folder, names that only look like
// this file's, and one of an older naming, whose file is not known. So for
// a plain name, one long enough that its temporary files carry a hash of
// it, and one outside ASCII.
TEST_F(EditLock, KilledEditorLeavesNothingAfterTheNextEdit) {
  setupaid::UniqueModule dll(LoadSetupaid());
  ASSERT_TRUE(dll);
  const auto edit =
      Export<PFN_SearchReplaceFileLineResult>(dll.get(), "SearchReplaceFileLineResult");
  ASSERT_TRUE(edit);
  const std::vector<std::string> kept = {"other.js", "~sa0-other.js.tmp", "~sa0-prefs.json.tmp",
                                         "~sa0-0-prefs.js.tmp", "~sa1f4-0.tmp"};
  for (const std::string& name : kept) ASSERT_TRUE(WriteFileBytes(dir_ / name, kOld)) << name;
  std::vector<std::string> expected = kept;

  const char* trialsSetting = std::getenv("SETUPAID_KILL_TRIALS");
  const int trials = trialsSetting ? std::atoi(trialsSetting) : 30;
  std::string longName;
  while (longName.size() < 100) longName += "preferences-of-a-profile-";
  longName += ".js";
  const struct {
    std::string name;
    int trials;
  } kCases[] = {{"prefs.js", trials}, {longName, trials / 3}, {"Caf\xE9 prefs.js", trials / 3}};
  std::srand(GetCurrentProcessId());
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir_ / c.name;
    ASSERT_TRUE(WriteFileBytes(file, kOld));
    expected.push_back(c.name);
    std::sort(expected.begin(), expected.end());
    std::string model = kOld;
    int leftBehind = 0;
    for (int trial = 0; trial < c.trials; ++trial) {
      SCOPED_TRACE("trial " + std::to_string(trial));
      const std::string tag = "k" + std::to_string(trial);
      NamedEvent ready;
      setupaid::UniqueProcessInformation editor;
      ASSERT_TRUE(
          StartProcess(CommandLine({" --ready " + ready.name, file, tag, 1, 100000}), &editor));
      ASSERT_EQ(WaitForSingleObject(ready.handle.get(), 30000), WAIT_OBJECT_0);
      Sleep(5 + std::rand() % 60);
      TerminateProcess(editor.info.hProcess, 0xdead);
      ASSERT_EQ(WaitForExit(editor), 0xdeadu) << "the loop ended before the kill";

      // Whole: the text before, then the loop's lines in order, each complete.
      const std::string now = ReadAll(file);
      ASSERT_EQ(now.compare(0, model.size(), model), 0) << now;
      size_t at = model.size();
      for (int n = 1; at < now.size(); ++n) {
        const std::string line = tag + " 0 " + std::to_string(n) + "\r\n";
        ASSERT_EQ(now.compare(at, line.size(), line), 0) << "at " << at << ": " << now.substr(at);
        at += line.size();
      }
      leftBehind += SortedEntries(dir_.path()) != expected;

      const std::string line = "after " + std::to_string(trial) + "\n";
      char empty[4][1] = {{0}, {0}, {0}, {0}};
      ASSERT_EQ(edit(file.c_str(), "line-appender-no-such-key", empty[0], empty[1], empty[2],
                     empty[3], line.c_str()),
                0);
      model = now + "after " + std::to_string(trial) + "\r\n";
      EXPECT_EQ(ReadAll(file), model);
      EXPECT_EQ(SortedEntries(dir_.path()), expected);
    }
    std::printf("%s: %d of %d kills left a temporary file; the next edit removed each\n",
                c.name.c_str(), leftBehind, c.trials);
    if (c.trials >= 10) {
      EXPECT_GT(leftBehind, 0) << "no kill left a temporary file: the removal went untested";
    }
  }
  for (const std::string& name : kept) EXPECT_EQ(ReadAll(dir_ / name), kOld) << name;
}

// An editor whose rename waits out another program's hold keeps its lock and
// its temporary file; a second editor of the file waits for the lock and
// leaves that file alone; both edits land, and nothing is left.
TEST_F(EditLock, LiveEditorsTemporaryFileIsLeftAlone) {
  const std::string file = dir_ / "prefs.js";
  ASSERT_TRUE(WriteFileBytes(file, kOld));
  setupaid::UniqueProcessInformation holder;
  ASSERT_TRUE(StartHold(file, FILE_SHARE_READ, 2500, &holder));
  const double held = NowMs();
  setupaid::UniqueProcessInformation first;
  ASSERT_TRUE(StartProcess(CommandLine({"", file, "live", 1, 1}), &first));
  // The temporary file's name is drawn at random: it stands here as "~sa*".
  const auto entries = [&] {
    std::vector<std::string> names = SortedEntries(dir_.path());
    for (std::string& name : names) {
      if (IsTemporaryName(name, "prefs.js")) name = "~sa*-prefs.js.tmp";
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> whileLive = {"prefs.js", "~sa*-prefs.js.tmp"};
  bool written = false;
  while (!written && NowMs() - held < 2000) {
    written = entries() == whileLive;
    if (!written) Sleep(5);
  }
  ASSERT_TRUE(written) << "the first editor made no temporary file";
  setupaid::UniqueProcessInformation second;
  ASSERT_TRUE(StartProcess(CommandLine({"", file, "second", 1, 1}), &second));
  // The second editor is loaded and waiting well before the hold ends.
  const std::vector<std::string> whileFirst = SortedEntries(dir_.path());
  while (NowMs() - held < 2200) {
    // The very same file: the second editor removed nothing of the first's.
    EXPECT_EQ(SortedEntries(dir_.path()), whileFirst);
    Sleep(50);
  }
  EXPECT_EQ(WaitForExit(holder), 0u);
  EXPECT_EQ(WaitForExit(first), 0u);
  EXPECT_EQ(WaitForExit(second), 0u);
  EXPECT_EQ(ReadAll(file), std::string(kOld) + "live 0 1\r\nsecond 0 1\r\n");
  EXPECT_EQ(SortedEntries(dir_.path()), std::vector<std::string>{"prefs.js"});
}

}  // namespace
