// Every export, called many times in one process, leaves the process's
// handle count and private bytes flat, and leaves what it touched closed.
// The W forms work on names outside the ANSI code page.
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "exports/owners.h"
#include "exports/setupaid.h"
#include "support/setupaid_test.h"

using namespace setupaid_test;

namespace {

// Runs the exports over and over in this process and compares its handle count and private bytes
// before and after. A test sets up its files or keys, looks up the exports and lists them as
// LeakCase entries, which the fixture's Measure runs one by one: warm-up, baseline, counted calls,
// comparison, then a last check. The cases of a test share files and keys, and some last checks
// delete them, so the order of the entries matters. The large rewrite takes its own baseline
// because it also counts threads.
constexpr int kCalls = 1000;
// These calls come before the baseline, so memory and handles that are taken once and kept do not
// look like leaks. They are real calls all the same: with kCalls, an entry runs 1020 times.
constexpr int kWarmUp = 20;
// Wine's heap keeps some slack; a leak of even a small buffer a call
// (1000 x 4 KB) stands well above this.
constexpr size_t kPrivateSlack = 512 * 1024;

// One export, or a pair, to be measured. The call may hold its own expectations, which are then
// checked on every run; afterwards runs once, when the counts have been compared, and may
// therefore destroy what the call needed.
struct LeakCase {
  const char* name;
  std::function<void()> call;
  std::function<void()> afterwards;  // shows the resources are closed; may be empty
  int calls = kCalls;
};

// Gives each test a freshly loaded library, a scratch folder and a registry path of its own.
// Pointers returned by Get do not keep the library loaded; they are good only while dll_ holds it.
class Leaks : public ::testing::Test {
 protected:
  void SetUp() override {
    dll_.reset();
    *dll_.put() = LoadSetupaid();
    ASSERT_TRUE(dll_);
    keyPath_ = "Software\\setupaid-leaks-" + std::to_string(GetCurrentProcessId());
  }
  void TearDown() override { RegDeleteTreeA(HKEY_CURRENT_USER, keyPath_.c_str()); }

  template <typename Fn>
  Fn Get(const char* name) {
    return Export<Fn>(dll_.get(), name);
  }

  // Handles must come back to exactly the same number, while private bytes may grow by less than
  // the slack. Over 1000 calls, 512 KB of slack means that a steady loss of about 525 bytes a call
  // is enough to fail. A case with fewer calls needs a larger loss to be seen: at 300 calls, about
  // 1750 bytes.
  void Measure(const LeakCase& c) {
    for (int i = 0; i < kWarmUp; ++i) c.call();
    const long handles = ProcessHandleCount();
    const size_t privateBytes = ProcessPrivateBytes();
    // A fatal check in a helper leaves only the helper, so the test goes on to its next case; this
    // case's afterwards is then skipped, along with anything it would have deleted.
    ASSERT_GT(handles, 0);
    for (int i = 0; i < c.calls; ++i) c.call();
    EXPECT_EQ(ProcessHandleCount(), handles) << c.name << ": handles after " << c.calls << " calls";
    const size_t now = ProcessPrivateBytes();
    EXPECT_LT(now, privateBytes + kPrivateSlack)
        << c.name << ": private bytes grew from " << privateBytes << " to " << now;
    // Left until the counts are taken, because the check itself opens files and removes things. An
    // empty function must be tested for first, since calling one throws.
    if (c.afterwards) c.afterwards();
  }

  setupaid::UniqueModule dll_;
  ScratchDir scratch_;
  std::string keyPath_;
};

// Asks for the file with no sharing, which Windows refuses while another handle has it open for
// reading or writing. A false result can also mean that the file is missing, since OPEN_EXISTING
// does not create it. The handle is closed on return, so the check does not disturb the next case.
bool OpensExclusively(const std::string& path) {
  setupaid::UniqueFile file(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                        OPEN_EXISTING, 0, nullptr));
  return static_cast<bool>(file);
}

// The same test for paths that the ANSI call could not spell.
bool OpensExclusively(const std::wstring& path) {
  setupaid::UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                        OPEN_EXISTING, 0, nullptr));
  return static_cast<bool>(file);
}

TEST_F(Leaks, TextFileExports) {
  const std::string prefs = scratch_ / "prefs.js";
  // Two lines for two kinds of export: the first is what GetMailPath finds, the second what the
  // replacing calls match and write back. The replacement has the same content, so the file does
  // not grow from call to call.
  ASSERT_TRUE(WriteFileBytes(prefs,
                             "user_pref(\"mail.directory\", \"C:\\\\Mail\");\r\n"
                             "user_pref(\"a\", 1);\r\n"));
  const std::string probed = scratch_ / "probed";
  ASSERT_TRUE(CreateDirectoryA(probed.c_str(), nullptr));
  ASSERT_TRUE(WriteFileBytes(probed + "\\one.txt", "x"));
  const std::string pattern = probed + "\\*.*";

  auto srfl = Get<PFN_SearchReplaceFileLine>("SearchReplaceFileLine");
  auto getMailPath = Get<PFN_GetMailPath>("GetMailPath");
  auto extractPath = Get<PFN_ExtractPath>("ExtractPath");
  auto direxist = Get<PFN_direxist>("direxist");
  auto fileexist = Get<PFN_fileexist>("fileexist");
  auto srflResult = Get<PFN_SearchReplaceFileLineResult>("SearchReplaceFileLineResult");
  // Checked before any case is built, since the functions below call these pointers without
  // looking.
  ASSERT_TRUE(srfl && getMailPath && extractPath && direxist && fileexist && srflResult);
  const std::string missing = scratch_ / "missing.js";

  // The W forms' files, in a folder of their own.
  const std::wstring wideDir = WideForm(scratch_.path()) + L"日本 Łódź";
  ASSERT_TRUE(CreateDirectoryW(wideDir.c_str(), nullptr));
  const std::wstring widePrefs = wideDir + L"\\prefs.js";
  // The file is written as UTF-8 bytes. The GetMailPathW case expects the same letters back as
  // wide text, so the conversion is measured too.
  ASSERT_TRUE(WriteFileBytes(widePrefs,
                             u8"user_pref(\"mail.directory\", \"C:\\\\Łódź\");\r\n"
                             u8"user_pref(\"a\", \"日本\");\r\n"));
  const std::wstring wideProbed = wideDir + L"\\探す";
  ASSERT_TRUE(CreateDirectoryW(wideProbed.c_str(), nullptr));
  ASSERT_TRUE(WriteFileBytes(wideProbed + L"\\ひとつ.txt", "x"));
  const std::wstring widePattern = wideProbed + L"\\*.*";
  const std::wstring wideMissing = wideDir + L"\\無い.js";
  auto srflW = Get<PFN_SearchReplaceFileLineW>("SearchReplaceFileLineW");
  auto srflResultW = Get<PFN_SearchReplaceFileLineResultW>("SearchReplaceFileLineResultW");
  auto getMailPathW = Get<PFN_GetMailPathW>("GetMailPathW");
  auto extractPathW = Get<PFN_ExtractPathW>("ExtractPathW");
  auto direxistW = Get<PFN_direxistW>("direxistW");
  auto fileexistW = Get<PFN_fileexistW>("fileexistW");
  ASSERT_TRUE(srflW && srflResultW && getMailPathW && extractPathW && direxistW && fileexistW);

  // Both buffers are captured by reference and must outlive the cases. They also carry the last
  // call's result into the check that follows.
  char value[4096];
  wchar_t wideValue[4096];
  const LeakCase cases[] = {
      {"SearchReplaceFileLine",
       [&] {
         // Four separate writable arrays of one character, each an empty string, built anew for
         // every call so that nothing carries over from the call before.
         char empty[4][1] = {{0}, {0}, {0}, {0}};
         srfl(prefs.c_str(), "\"a\"", empty[0], empty[1], empty[2], empty[3],
              "user_pref(\"a\", 1);\n");
       },
       [&] { EXPECT_TRUE(OpensExclusively(prefs)) << "the rewritten file is still open"; }},
      {"SearchReplaceFileLineResult, rewriting and failing",
       [&] {
         // Each run goes through the successful rewrite and the early exit for a missing file, so
         // a leak on either path shows in the same count. Unlike the plain form, this one reports
         // the outcome, so both results are checked on every run.
         char empty[4][1] = {{0}, {0}, {0}, {0}};
         EXPECT_EQ(srflResult(prefs.c_str(), "\"a\"", empty[0], empty[1], empty[2], empty[3],
                              "user_pref(\"a\", 1);\n"),
                   0);
         EXPECT_EQ(srflResult(missing.c_str(), "\"a\"", empty[0], empty[1], empty[2], empty[3],
                              "user_pref(\"a\", 1);\n"),
                   HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
       },
       [&] { EXPECT_TRUE(OpensExclusively(prefs)) << "the rewritten file is still open"; }},
      {"GetMailPath", [&] { getMailPath(prefs.c_str(), value); },
       [&] {
         // Reads what the last counted call left in the buffer, to show that the loop measured a
         // real find and not a quick failure.
         EXPECT_STREQ(value, "C:\\Mail");
         EXPECT_TRUE(OpensExclusively(prefs)) << "the searched file is still open";
       }},
      {"ExtractPath", [&] { extractPath("x, \"C:\\\\a\"", value); }, nullptr},
      {"direxist", [&] { EXPECT_EQ(direxist(probed.c_str()), 1); }, nullptr},
      {"fileexist", [&] { EXPECT_EQ(fileexist(pattern.c_str()), 1); },
       [&] {
         // The file must go first, as only an empty directory can be removed. The direxist case
         // needs this directory, so it has to stay above the fileexist one.
         EXPECT_TRUE(DeleteFileA((probed + "\\one.txt").c_str()));
         EXPECT_TRUE(RemoveDirectoryA(probed.c_str())) << "the searched directory stays";
       }},
      {"SearchReplaceFileLineW",
       [&] {
         wchar_t empty[4][1] = {{0}, {0}, {0}, {0}};
         srflW(widePrefs.c_str(), L"\"a\"", empty[0], empty[1], empty[2], empty[3],
               L"user_pref(\"a\", \"日本\");\n");
       },
       [&] { EXPECT_TRUE(OpensExclusively(widePrefs)) << "the rewritten file is still open"; }},
      {"SearchReplaceFileLineResultW, rewriting and failing",
       [&] {
         // As in the ANSI case, one rewrite and one failure for each run, here with a path and a
         // replacement that need wide text.
         wchar_t empty[4][1] = {{0}, {0}, {0}, {0}};
         EXPECT_EQ(srflResultW(widePrefs.c_str(), L"\"a\"", empty[0], empty[1], empty[2], empty[3],
                               L"user_pref(\"a\", \"日本\");\n"),
                   0);
         EXPECT_EQ(srflResultW(wideMissing.c_str(), L"\"a\"", empty[0], empty[1], empty[2],
                               empty[3], L"user_pref(\"a\", \"日本\");\n"),
                   HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
       },
       [&] { EXPECT_TRUE(OpensExclusively(widePrefs)) << "the rewritten file is still open"; }},
      {"GetMailPathW", [&] { getMailPathW(widePrefs.c_str(), wideValue); },
       [&] {
         EXPECT_EQ(std::wstring(wideValue), L"C:\\Łódź");
         EXPECT_TRUE(OpensExclusively(widePrefs)) << "the searched file is still open";
       }},
      {"ExtractPathW", [&] { extractPathW(L"x, \"C:\\\\日本\"", wideValue); }, nullptr},
      {"direxistW", [&] { EXPECT_EQ(direxistW(wideProbed.c_str()), 1); }, nullptr},
      {"fileexistW", [&] { EXPECT_EQ(fileexistW(widePattern.c_str()), 1); },
       [&] {
         // Ends the use of the wide folder's probe directory, so the direxistW case must come
         // before it too.
         EXPECT_TRUE(DeleteFileW((wideProbed + L"\\ひとつ.txt").c_str()));
         EXPECT_TRUE(RemoveDirectoryW(wideProbed.c_str())) << "the searched directory stays";
       }},
  };
  for (const LeakCase& c : cases) Measure(c);
}

// The threads of this process.
int ThreadCount() {
  // The snapshot covers the threads of the whole system, whatever process id is passed, hence the
  // owner test in the loop. On failure the result is -1, which the caller's check for more than
  // zero turns into a failed test instead of two equal wrong counts.
  setupaid::UniqueFile snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
  if (!snapshot) return -1;
  THREADENTRY32 entry{};
  // Thread32First fails unless the size is filled in beforehand.
  entry.dwSize = sizeof entry;
  int count = 0;
  for (BOOL more = Thread32First(snapshot.get(), &entry); more;
       more = Thread32Next(snapshot.get(), &entry)) {
    // The comparison adds 1 for a thread of this process and 0 for any other.
    count += entry.th32OwnerProcessID == GetCurrentProcessId();
  }
  return count;
}

// A rewrite long enough for its flushes in the background: the thread that
// makes them ends within the call, and leaves no handle.
TEST_F(Leaks, RewriteOfALargeFile) {
  const std::string prefs = scratch_ / "large.js";
  std::string text;
  // Most lines are 42 or 43 bytes, which makes about 10.2 million bytes in all. The check below
  // wants more than 9 x 1048576 = 9437184, so a shorter line text or a lower count could fall
  // under it.
  for (int i = 0; i < 240000; ++i)
    text += "user_pref(\"a.rather.long.name." + std::to_string(i) + "\", 1);\n";
  ASSERT_GT(text.size(), 9u << 20);
  ASSERT_TRUE(WriteFileBytes(prefs, text));
  auto srfl = Get<PFN_SearchReplaceFileLine>("SearchReplaceFileLine");
  ASSERT_TRUE(srfl);
  const auto call = [&] {
    char empty[4][1] = {{0}, {0}, {0}, {0}};
    // The quotes belong to the search text: with them it occurs in the line numbered 7 but not in
    // those numbered 70 or 700. The new line equals the old one, so each round works on a file of
    // the same size.
    srfl(prefs.c_str(), "\"a.rather.long.name.7\"", empty[0], empty[1], empty[2], empty[3],
         "user_pref(\"a.rather.long.name.7\", 1);\n");
  };
  // Only 3 calls to warm up and 20 to measure, because each one handles the whole file. The slack
  // is unchanged, so it takes a loss of about 26 KB a call to fail here.
  for (int i = 0; i < 3; ++i) call();
  const long handles = ProcessHandleCount();
  const int threads = ThreadCount();
  const size_t privateBytes = ProcessPrivateBytes();
  ASSERT_GT(handles, 0);
  ASSERT_GT(threads, 0);
  for (int i = 0; i < 20; ++i) call();
  EXPECT_EQ(ProcessHandleCount(), handles);
  // Compared straight after the last call with no wait, so a helper thread that outlived its call
  // would be counted.
  EXPECT_EQ(ThreadCount(), threads);
  EXPECT_LT(ProcessPrivateBytes(), privateBytes + kPrivateSlack);
  EXPECT_TRUE(OpensExclusively(prefs)) << "the rewritten file is still open";
}

// The ANSI walk, and the W walk with the library in a folder outside the
// ANSI code page.
TEST_F(Leaks, ProfileWalk) {
  auto walk = Get<PFN_UpdateUsersPrefsJsKV>("UpdateUsersPrefsJsKV");
  auto walkResult = Get<PFN_UpdateUsersPrefsJsKVResult>("UpdateUsersPrefsJsKVResult");
  auto walkW = Get<PFN_UpdateUsersPrefsJsKVW>("UpdateUsersPrefsJsKVW");
  auto walkResultW = Get<PFN_UpdateUsersPrefsJsKVResultW>("UpdateUsersPrefsJsKVResultW");
  ASSERT_TRUE(walk && walkResult && walkW && walkResultW);
  const std::string profile = scratch_ / "profile";
  ASSERT_TRUE(CreateDirectoryA(profile.c_str(), nullptr));
  ASSERT_TRUE(WriteFileBytes(profile + "\\prefs.js", "user_pref(\"a\", 1);\r\n"));

  // The folder is kept as wide text for both walks, so that one set of W calls can prepare and
  // check it. The ANSI walk ignores the argument and builds the same path in narrow form.
  struct Walk {
    const char* name;
    std::wstring install;
    std::function<void(const std::wstring& install)> call;
  };
  const Walk kWalks[] = {
      {"UpdateUsersPrefsJsKV", WideForm(scratch_ / "install"),
       [&](const std::wstring&) {
         const std::string install = scratch_ / "install";
         char empty[4][1] = {{0}, {0}, {0}, {0}};
         // The plain and the Result form both run in each call, so 1020 calls make 2040 walks, and
         // a reference lost by either one shows up at the end.
         EXPECT_EQ(walk(install.c_str(), "\"a\"", empty[0], empty[1], empty[2], empty[3],
                        "user_pref(\"a\", 1);\n"),
                   0);
         EXPECT_EQ(walkResult(install.c_str(), "\"a\"", empty[0], empty[1], empty[2], empty[3],
                              "user_pref(\"a\", 1);\n"),
                   0);
       }},
      {"UpdateUsersPrefsJsKVW", WideForm(scratch_.path()) + L"日本",
       [&](const std::wstring& install) {
         wchar_t empty[4][1] = {{0}, {0}, {0}, {0}};
         EXPECT_EQ(walkW(install.c_str(), L"\"a\"", empty[0], empty[1], empty[2], empty[3],
                         L"user_pref(\"a\", 1);\n"),
                   0);
         EXPECT_EQ(walkResultW(install.c_str(), L"\"a\"", empty[0], empty[1], empty[2], empty[3],
                               L"user_pref(\"a\", 1);\n"),
                   0);
       }},
  };
  // Both rounds use the one profile folder made above, but each has its own install folder, so
  // deleting the first library does not touch the second walk.
  for (const Walk& w : kWalks) {
    // A private copy of the stand-in, so its profile list is this test's own.
    ASSERT_TRUE(CreateDirectoryW(w.install.c_str(), nullptr));
    ASSERT_TRUE(InstallKvStore(w.install + L"\\"));
    // The list names this test's profile, which gives the walk a prefs.js to update. It must be
    // written before the first walk.
    ASSERT_TRUE(WriteFileBytes(w.install + L"\\kvstore.txt", "!nolog\nalpha=" + profile + "\n"));
    const std::wstring library = w.install + L"\\kvstore32.dll";
    const std::wstring companion = w.install + L"\\kvfile32.dll";
    // The stand-in's own runtime takes handles each time it is loaded afresh;
    // held loaded here, the walk's loads only count references, so what is
    // measured is the walk's own. Its companion kvfile32.dll lies beside it,
    // where only the altered search order looks.
    setupaid::UniqueModule pinned(
        LoadLibraryExW(library.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
    ASSERT_TRUE(pinned);
    // The functions refer to w and pinned, which is fine because Measure runs them before it
    // returns and keeps no copy.
    Measure({w.name, [&] { w.call(w.install); },
             [&] {
               // The pin goes first, as it holds a reference of its own. With it released the
               // count reaches zero only if each walk gave back what it loaded, and the two
               // lookups by full path then find nothing.
               pinned.reset();
               EXPECT_EQ(GetModuleHandleW(library.c_str()), nullptr)
                   << "a walk did not free the library";
               EXPECT_EQ(GetModuleHandleW(companion.c_str()), nullptr)
                   << "a walk did not free the library's companion";
               // Windows does not delete a DLL that is still mapped, so these also confirm the
               // unload on disk.
               EXPECT_TRUE(DeleteFileW(library.c_str()));
               EXPECT_TRUE(DeleteFileW(companion.c_str()));
               EXPECT_TRUE(OpensExclusively(profile + "\\prefs.js"));
             }});
  }
}

TEST_F(Leaks, ProcessAndComponentExports) {
  const std::string counter = scratch_ / "count";
  // Set before the first call, so that all runs of the component are counted in one file. The
  // setting belongs to the whole process, which is why it is cleared at the end of the test.
  SetEnvironmentVariableA("REGISTER_COUNT_FILE", counter.c_str());
  // A copy of the component, so that its file can be deleted afterwards.
  const std::string component = scratch_ / "component.dll";
  ASSERT_TRUE(CopyFileA((BinDir() + "register_counts.dll").c_str(), component.c_str(), FALSE));
  // Not const, because WinSpawn is given a pointer to writable characters. The quotes keep a
  // program path with spaces together as one argument.
  std::string spawnLine = QuoteArg(RepeatedStartProgram()) + " 0";
  // The W forms' program and component in a folder outside the ANSI code page.
  const std::wstring wideDir = WideForm(scratch_.path()) + L"Łódź 日本";
  ASSERT_TRUE(CreateDirectoryW(wideDir.c_str(), nullptr));
  const std::wstring wideComponent = wideDir + L"\\component.dll";
  ASSERT_TRUE(
      CopyFileW(WideForm(BinDir() + "register_counts.dll").c_str(), wideComponent.c_str(), FALSE));
  // The program is copied under a folder name with a space and letters from two scripts, so the W
  // start needs both the quoting and the wide path.
  ASSERT_TRUE(CopyFileW(WideForm(RepeatedStartProgram()).c_str(),
                        (wideDir + L"\\spawn_exit.exe").c_str(), FALSE));
  std::wstring wideSpawnLine = QuoteArg(wideDir + L"\\spawn_exit.exe") + L" 0";

  auto winSpawn = Get<PFN_WinSpawn>("WinSpawn");
  auto register16 = Get<PFN_RegisterDll16>("RegisterDll16");
  auto register32 = Get<PFN_RegisterDll32>("RegisterDll32");
  auto winSpawnW = Get<PFN_WinSpawnW>("WinSpawnW");
  auto register16W = Get<PFN_RegisterDll16W>("RegisterDll16W");
  auto register32W = Get<PFN_RegisterDll32W>("RegisterDll32W");
  ASSERT_TRUE(winSpawn && register16 && register32 && winSpawnW && register16W && register32W);

  const LeakCase cases[] = {
      {"WinSpawn",
       [&] {
         const int started = winSpawn(&spawnLine[0]);
         EXPECT_EQ(started, 1) << "the start failed with error " << GetLastError();
       },
       nullptr},
      {"RegisterDll16", [&] { EXPECT_EQ(register16(component.c_str()), 0); },
       [&] { EXPECT_EQ(GetModuleHandleA(component.c_str()), nullptr); }},
      {"RegisterDll32", [&] { EXPECT_EQ(register32(component.c_str()), 0); },
       [&] {
         // The component must be out of memory before its file can be deleted. Only this case
         // deletes it: the RegisterDll16 case above uses the same copy and must leave it for this
         // one.
         EXPECT_EQ(GetModuleHandleA(component.c_str()), nullptr);
         EXPECT_TRUE(DeleteFileA(component.c_str())) << "the component is still loaded";
       }},
      // Fewer runs than WinSpawn's, which share its wait: a program start is
      // slow under Wine, and 300 still show a leaked handle or 4 KB block.
      {"WinSpawnW",
       [&] {
         // At 300 counted calls a lost 4 KB block each time comes to about 1.2 MB, still more than
         // twice the slack.
         const int started = winSpawnW(&wideSpawnLine[0]);
         EXPECT_EQ(started, 1) << "the start failed with error " << GetLastError();
       },
       nullptr, 300},
      {"RegisterDll16W", [&] { EXPECT_EQ(register16W(wideComponent.c_str()), 0); },
       [&] { EXPECT_EQ(GetModuleHandleW(wideComponent.c_str()), nullptr); }},
      {"RegisterDll32W", [&] { EXPECT_EQ(register32W(wideComponent.c_str()), 0); },
       [&] {
         // The last use of the wide copy, so it can be deleted here and not in the RegisterDll16W
         // case.
         EXPECT_EQ(GetModuleHandleW(wideComponent.c_str()), nullptr);
         EXPECT_TRUE(DeleteFileW(wideComponent.c_str())) << "the component is still loaded";
       }},
  };
  for (const LeakCase& c : cases) Measure(c);
  std::string count;
  ASSERT_TRUE(ReadFileBytes(counter, &count));
  // The file's size serves as the count. Four cases register a component, each with 20 warm-up and
  // 1000 counted calls, so 4 x 1020 = 4080 bytes are expected; a call that skipped the entry or
  // ran it twice would change that. A case given another number of calls would need this sum
  // changed.
  EXPECT_EQ(count.size(), 4u * (kCalls + kWarmUp)) << "each call runs the entry once";
  SetEnvironmentVariableA("REGISTER_COUNT_FILE", nullptr);
}

TEST_F(Leaks, RegistryAndClockExports) {
  setupaid::UniqueKey a, b;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, (keyPath_ + "\\A").c_str(), 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, a.put(), nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, (keyPath_ + "\\B").c_str(), 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, b.put(), nullptr),
            ERROR_SUCCESS);
  // The keys only had to be created. Closing them now keeps the test's own handles out of the way
  // of the later deletes and lets a be used again below.
  a.reset();
  b.reset();
  const std::string source = keyPath_ + "\\A", target = keyPath_ + "\\B";
  // The W forms' keys, named outside the ANSI code page.
  std::wstring wideKey(keyPath_.begin(), keyPath_.end());
  const std::wstring wideSource = wideKey + L"\\Łódź", wideTarget = wideKey + L"\\日本";
  for (const std::wstring& path : {wideSource, wideTarget}) {
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, a.put(), nullptr),
              ERROR_SUCCESS);
    // Closed in each round, so a is empty when the next key is put into it and no handle stays
    // open during the measurements.
    a.reset();
  }

  auto security = Get<PFN_UpdateRegSecurity>("UpdateRegSecurity");
  auto deleteDefault = Get<PFN_RegDeleteNameDefault>("RegDeleteNameDefault");
  auto getTime = Get<PFN_GetTime>("GetTime");
  auto tavrel = Get<PFN_QueryTavrelInstall>("QueryTavrelInstall");
  auto securityW = Get<PFN_UpdateRegSecurityW>("UpdateRegSecurityW");
  auto deleteDefaultW = Get<PFN_RegDeleteNameDefaultW>("RegDeleteNameDefaultW");
  ASSERT_TRUE(security && deleteDefault && getTime && tavrel && securityW && deleteDefaultW);

  // The two delete-default cases work on the source keys alone, so the security cases before them
  // may remove the targets. QueryTavrelInstall's result is compared as unsigned, so a negative
  // value becomes very large and fails as well: only 0 and 1 pass.
  const LeakCase cases[] = {
      {"UpdateRegSecurity",
       [&] { EXPECT_EQ(security(HKEY_CURRENT_USER, source.c_str(), target.c_str()), 0); },
       [&] { EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, target.c_str()), ERROR_SUCCESS); }},
      {"RegDeleteNameDefault",
       [&] {
         // Puts the key's unnamed value back before every call. Without it only the first call
         // would have something to delete, and the rest would measure the case of a missing value.
         RegSetValueA(HKEY_CURRENT_USER, source.c_str(), REG_SZ, "", 0);
         EXPECT_EQ(deleteDefault(HKEY_CURRENT_USER, source.c_str()), 0);
       },
       nullptr},
      {"UpdateRegSecurityW",
       [&] { EXPECT_EQ(securityW(HKEY_CURRENT_USER, wideSource.c_str(), wideTarget.c_str()), 0); },
       [&] { EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, wideTarget.c_str()), ERROR_SUCCESS); }},
      {"RegDeleteNameDefaultW",
       [&] {
         // The same renewal for the wide key, so that each call again has a value to remove.
         RegSetValueW(HKEY_CURRENT_USER, wideSource.c_str(), REG_SZ, L"", 0);
         EXPECT_EQ(deleteDefaultW(HKEY_CURRENT_USER, wideSource.c_str()), 0);
       },
       nullptr},
      {"GetTime", [&] { EXPECT_GT(getTime(), 0); }, nullptr},
      {"QueryTavrelInstall", [&] { EXPECT_LE(static_cast<unsigned>(tavrel()), 1u); }, nullptr},
  };
  for (const LeakCase& c : cases) Measure(c);
}

}  // namespace
