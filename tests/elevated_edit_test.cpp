// Edits by an elevated caller, as Wine runs every program, in folders that a
// standard user controls (chown 1234 marks what such a user made: Windows
// code sees its owner as S-1-5-7). The user's links, planted leftovers, a
// folder swapped while the edit waits and a trace pointed through links never
// write, replace, delete or create anything in the protected folder. The
// controls (an administrator's own link, a caller that is not elevated
// through the user's own link, a plain edit) still edit.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "exports/owners.h"
#include "exports/setupaid.h"
#include "support/setupaid_test.h"

using namespace setupaid_test;

namespace {

constexpr DWORD kRefused = 4395;  // ERROR_REPARSE_POINT_ENCOUNTERED
const char kUserPrefs[] = "keep\r\nobsolete\r\n";
const char kEditedPrefs[] = "keep\r\nadded\r\n";
const char kProtectedPrefs[] = "protected prefs\r\n";
const std::vector<std::string> kProtectedNames = {"a.dat", "b.dat", "c.dat", "prefs.js"};

// The caller's thread runs with a token whose Administrators group is kept
// for deny only and whose privileges are gone: what a standard user's
// installer runs with. Wine keeps reporting such a token as elevated; its
// Administrators tell it apart.
class NotElevated {
 public:
  NotElevated() {
    HANDLE process = nullptr, restricted = nullptr;
    BYTE admins[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof admins;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &process)) return;
    setupaid::UniqueHandle processToken(process);
    if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &size)) return;
    SID_AND_ATTRIBUTES deny{admins, 0};
    if (!CreateRestrictedToken(process, DISABLE_MAX_PRIVILEGE, 1, &deny, 0, nullptr, 0, nullptr,
                               &restricted)) {
      return;
    }
    setupaid::UniqueHandle restrictedToken(restricted);
    HANDLE impersonation = nullptr;
    if (!DuplicateToken(restricted, SecurityImpersonation, &impersonation)) return;
    token_.reset();
    *token_.put() = impersonation;
    active_ = SetThreadToken(nullptr, impersonation) != FALSE;
  }
  ~NotElevated() {
    if (active_) RevertToSelf();
  }
  NotElevated(const NotElevated&) = delete;
  NotElevated& operator=(const NotElevated&) = delete;
  bool active() const { return active_; }

 private:
  setupaid::UniqueHandle token_;
  bool active_ = false;
};

class ElevatedEdit : public ::testing::Test {
 protected:
  void SetUp() override {
    *dll_.put() = LoadSetupaid();
    ASSERT_TRUE(dll_);
    edit_ = Export<PFN_SearchReplaceFileLineResult>(dll_.get(), "SearchReplaceFileLineResult");
    ASSERT_TRUE(edit_);
    unix_ = UnixPath(dir_.path());
    ASSERT_FALSE(unix_.empty());
  }

  // The links and other owners' files go from the Unix side, which follows
  // no link.
  void TearDown() override {
    if (!unix_.empty()) Sh("rm -rf case* stop swaps");
  }

  // Makes case n's folder: prot/ (root's, closed to others) with the
  // protected files, users/alice/ (the user's), then runs setup there.
  std::string MakeCase(int n, const std::string& setup) {
    const std::string root = "case" + std::to_string(n);
    EXPECT_TRUE(Sh("mkdir -p " + root + "/prot " + root + "/users/alice && cd " + root +
                   " && chmod 755 prot && printf 'protected prefs\\r\\n' > prot/prefs.js && "
                   "for f in a b c; do printf \"protected $f\" > prot/$f.dat; done && "
                   "chown 1234 users/alice && " +
                   setup))
        << setup;
    return dir_ / root + "\\";
  }

  // Runs a shell command in the scratch folder.
  bool Sh(const std::string& command) {
    return RunUnix("cd " + ShellQuote(unix_) + " && " + command);
  }

  int Edit(const std::string& path) {
    char empty[4][1] = {{0}, {0}, {0}, {0}};
    return edit_(path.c_str(), "obsolete", empty[0], empty[1], empty[2], empty[3], "added\n");
  }

  // The protected folder of a case holds its files, byte for byte, and
  // nothing else.
  ::testing::AssertionResult Untouched(const std::string& root) {
    const std::string prot = root + "prot\\";
    std::vector<std::string> names = DirectoryEntries(prot);
    std::sort(names.begin(), names.end());
    if (names != kProtectedNames) {
      std::string listed;
      for (const std::string& name : names) listed += " " + name;
      return ::testing::AssertionFailure() << "prot holds" << listed;
    }
    std::string bytes;
    if (!ReadFileBytes(prot + "prefs.js", &bytes) || bytes != kProtectedPrefs) {
      return ::testing::AssertionFailure() << "prot\\prefs.js is now: " << bytes;
    }
    for (const char* f : {"a", "b", "c"}) {
      if (!ReadFileBytes(prot + f + ".dat", &bytes) || bytes != std::string("protected ") + f) {
        return ::testing::AssertionFailure() << "prot\\" << f << ".dat is now: " << bytes;
      }
    }
    return ::testing::AssertionSuccess();
  }

  ScratchDir dir_;
  std::string unix_;
  setupaid::UniqueModule dll_;
  PFN_SearchReplaceFileLineResult edit_ = nullptr;
};

// A plain file of the user's, for setups.
const std::string kUserFile = "printf 'keep\\r\\nobsolete\\r\\n' > ";

TEST_F(ElevatedEdit, LinksAStandardUserMadeAreRefusedAndTheControlsEdit) {
  struct Case {
    const char* name;
    std::string setup;   // shell commands in the case's folder
    const char* path;    // the file given to the edit, in the case's folder
    bool elevated;       // false: the call runs with a token that is not
    DWORD code;          // the call's Win32 result
    const char* edited;  // the file that must then hold the edit
  };
  const std::string profile = "mkdir users/alice/profile && " + kUserFile +
                              "users/alice/profile/prefs.js && chown -h 1234 users/alice/profile "
                              "users/alice/profile/prefs.js";
  const Case kCases[] = {
      {"the profile folder is a link to a protected folder",
       "ln -s ../../prot users/alice/profile && chown -h 1234 users/alice/profile",
       "users\\alice\\profile\\prefs.js", true, kRefused, nullptr},
      {"a folder above the profile is a link to a protected folder",
       "ln -s ../../prot users/alice/roaming && chown -h 1234 users/alice/roaming",
       "users\\alice\\roaming\\prefs.js", true, kRefused, nullptr},
      {"prefs.js is a link to a protected file",
       "mkdir users/alice/profile && ln -s ../../../prot/prefs.js users/alice/profile/prefs.js && "
       "chown -h 1234 users/alice/profile users/alice/profile/prefs.js",
       "users\\alice\\profile\\prefs.js", true, kRefused, nullptr},
      {"the user's profile really lives behind a link of the user's",
       "mkdir users/alice/real && " + kUserFile +
           "users/alice/real/prefs.js && ln -s real users/alice/profile && "
           "chown -h 1234 users/alice/real users/alice/real/prefs.js users/alice/profile",
       "users\\alice\\profile\\prefs.js", true, kRefused, nullptr},
      {"a link in a folder that everyone may write",
       "mkdir -m 777 shared target && " + kUserFile +
           "target/prefs.js && ln -s ../target shared/link",
       "shared\\link\\prefs.js", true, kRefused, nullptr},
      // The controls.
      {"a plain edit of the user's prefs.js", profile, "users\\alice\\profile\\prefs.js", true, 0,
       "users\\alice\\profile\\prefs.js"},
      {"an administrator's own link",
       "mkdir admin target && chmod 755 admin target && " + kUserFile +
           "target/prefs.js && ln -s ../target admin/link",
       "admin\\link\\prefs.js", true, 0, "target\\prefs.js"},
      {"a caller that is not elevated, through the user's own link",
       "mkdir users/alice/real && " + kUserFile +
           "users/alice/real/prefs.js && ln -s real users/alice/profile && "
           "chown -h 1234 users/alice/real users/alice/real/prefs.js users/alice/profile",
       "users\\alice\\profile\\prefs.js", false, 0, "users\\alice\\real\\prefs.js"},
  };
  int n = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string root = MakeCase(++n, c.setup);
    int result = 0;
    if (c.elevated) {
      result = Edit(root + c.path);
    } else {
      NotElevated token;
      ASSERT_TRUE(token.active()) << GetLastError();
      result = Edit(root + c.path);
    }
    EXPECT_EQ(result, HRESULT_FROM_WIN32(c.code));
    EXPECT_TRUE(Untouched(root));
    if (c.edited) {
      EXPECT_EQ(ReadAll(root + c.edited), kEditedPrefs);
    }
  }
}

// The user plants links under the names of temporary files: the ones of
// the old fixed names, and ones of the form the edit draws now, to
// protected files and a protected folder, a hard link to a protected file,
// and a file of the user's own. The edit goes through and removes none of
// them; a real leftover of the editor's own (a killed editor's) is removed.
TEST_F(ElevatedEdit, PlantedLeftoversAreNeverRemovedThroughLinks) {
  const std::string p = "users/alice/profile/";
  const std::string root = MakeCase(
      1, "mkdir " + p + " && " + kUserFile + p + "prefs.js && " +
             "for n in 0 1 50; do ln -s ../../../prot/a.dat " + p + "~sa$n-prefs.js.tmp; done && " +
             "ln -s ../../../prot/b.dat " + p + "~sa0123456789ABCDEF-prefs.js.tmp && " +
             "ln -s ../../../prot " + p + "~sa00000000000000AA-prefs.js.tmp && " +
             "ln -s ../../../prot/new.dat " + p + "~sa00000000000000BB-prefs.js.tmp && " +
             "ln prot/c.dat " + p + "~saFEDCBA9876543210-prefs.js.tmp && " + "printf mine > " + p +
             "~sa1111111111111111-prefs.js.tmp && " + "chown -h 1234 " + p + " " + p + "prefs.js " +
             p + "~sa*[0-9A-F]-prefs.js.tmp");
  const std::string folder = root + "users\\alice\\profile\\";
  // A real leftover: the editor's own plain file, as a killed editor leaves.
  ASSERT_TRUE(WriteFileBytes(folder + "~sa2222222222222222-prefs.js.tmp", "half written"));
  // (Wine lists no link that leads nowhere; the shell checks that one.)
  std::vector<std::string> planted = DirectoryEntries(folder);
  planted.erase(std::find(planted.begin(), planted.end(), "~sa2222222222222222-prefs.js.tmp"));
  std::sort(planted.begin(), planted.end());
  ASSERT_EQ(planted.size(), 8u);

  EXPECT_EQ(Edit(folder + "prefs.js"), 0);
  EXPECT_EQ(ReadAll(folder + "prefs.js"), kEditedPrefs);
  std::vector<std::string> after = DirectoryEntries(folder);
  std::sort(after.begin(), after.end());
  EXPECT_EQ(after, planted);
  EXPECT_TRUE(Untouched(root));
  EXPECT_EQ(ReadAll(folder + "~sa1111111111111111-prefs.js.tmp"), "mine");
  EXPECT_TRUE(Sh("test -L case1/" + p + "~sa00000000000000BB-prefs.js.tmp"));
}

// The walk refuses the profile a link of its user's leads elsewhere, says so
// in the trace, and goes on with the others: the plain walk does not end the
// installer, the reporting walk reports the refusal.
TEST_F(ElevatedEdit, WalkSkipsARefusedProfileAndEditsTheOthers) {
  const auto walk = Export<PFN_UpdateUsersPrefsJsKV>(dll_.get(), "UpdateUsersPrefsJsKV");
  const auto reporting = Export<PFN_UpdateUsersPrefsJsKV>(dll_.get(), "UpdateUsersPrefsJsKVResult");
  ASSERT_TRUE(walk && reporting);
  for (const bool reports : {false, true}) {
    SCOPED_TRACE(reports ? "reporting walk" : "walk");
    const std::string root =
        MakeCase(reports ? 2 : 1,
                 "ln -s ../../prot users/alice/profile && chown -h 1234 users/alice/profile && "
                 "mkdir -p users/bob/profile && " +
                     kUserFile + "users/bob/profile/prefs.js && chown -hR 1234 users/bob");
    const std::string install = root + "install\\";
    ASSERT_TRUE(CreateDirectoryA(install.c_str(), nullptr));
    ASSERT_TRUE(InstallKvStore(install));
    ASSERT_TRUE(WriteFileBytes(
        install + "kvstore.txt",
        "alice=" + root + "users\\alice\\profile\r\nbob=" + root + "users\\bob\\profile\r\n"));
    const std::string trace = root + "trace.log";
    ASSERT_TRUE(SetEnvironmentVariableA("SETUPAID_LOG", trace.c_str()));
    char empty[4][1] = {{0}, {0}, {0}, {0}};
    const int result = (reports ? reporting : walk)(install.c_str(), "obsolete", empty[0], empty[1],
                                                    empty[2], empty[3], "added\n");
    SetEnvironmentVariableA("SETUPAID_LOG", nullptr);
    EXPECT_EQ(result, reports ? HRESULT_FROM_WIN32(kRefused) : 0);
    EXPECT_EQ(ReadAll(root + "users\\bob\\profile\\prefs.js"), kEditedPrefs);
    EXPECT_TRUE(Untouched(root));
    const std::string lines = ReadAll(trace);
    EXPECT_NE(lines.find("link refused"), std::string::npos) << lines;
    EXPECT_NE(lines.find("users\\\\alice\\\\profile\""), std::string::npos) << lines;
    EXPECT_NE(lines.find("outcome=refused"), std::string::npos) << lines;
  }
}

// The user holds the edit's last step open: a program of theirs keeps their
// prefs.js open, so the rename over it is retried, and meanwhile they make
// the profile folder a link to the protected folder. The edit refuses at
// its next try and nothing outside changes. Wine removes a file by the path
// it was opened under, so the refused edit's temporary file stays in the
// user's folder, where the swap moved it; once the folder is back, the next
// edit goes through and removes it.
TEST_F(ElevatedEdit, FolderSwappedWhileTheRenameWaitsIsRefused) {
  struct Case {
    const char* name;
    const char* swap;     // shell commands in users/alice
    const char* real;     // where the user's folder is then
    const char* restore;  // the folder put back
  };
  const char kExchange[] =
      "perl -e 'syscall(316, -100, $ARGV[0], -100, $ARGV[1], 2) == 0 or die' profile decoy";
  const Case kCases[] = {
      {"exchanged with a link in one rename", kExchange, "decoy", kExchange},
      {"moved aside and a link put in its place",
       "mv profile real && ln -s ../../prot profile && chown -h 1234 profile", "real",
       "rm profile && mv real profile"},
  };
  int n = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string root =
        MakeCase(++n, "mkdir users/alice/profile && " + kUserFile +
                          "users/alice/profile/prefs.js && ln -s ../../prot users/alice/decoy && "
                          "chown -h 1234 users/alice/profile users/alice/profile/prefs.js "
                          "users/alice/decoy");
    const std::string alice = "cd case" + std::to_string(n) + "/users/alice && ";
    const std::string file = root + "users\\alice\\profile\\prefs.js";
    setupaid::UniqueProcessInformation holder;
    ASSERT_TRUE(
        StartHold(file, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 2500, &holder));
    bool swapped = false;
    std::thread swapper([&] {
      Sleep(500);
      swapped = Sh(alice + c.swap);
    });
    const double started = NowMs();
    const int result = Edit(file);
    const double took = NowMs() - started;
    swapper.join();
    ASSERT_TRUE(swapped);
    std::printf("%s: refused after %.0f ms\n", c.name, took);
    // The rename waited for the holder until the swap.
    EXPECT_GT(took, 400);
    EXPECT_EQ(result, HRESULT_FROM_WIN32(kRefused));
    EXPECT_TRUE(Untouched(root));
    const std::string real = root + "users\\alice\\" + c.real + "\\";
    EXPECT_EQ(ReadAll(real + "prefs.js"), kUserPrefs);
    for (const std::string& name : DirectoryEntries(real)) {
      EXPECT_TRUE(name == "prefs.js" || IsTemporaryName(name, "prefs.js")) << name;
    }
    EXPECT_EQ(WaitForExit(holder), 0u);
    ASSERT_TRUE(Sh(alice + c.restore));
    EXPECT_EQ(Edit(file), 0);
    EXPECT_EQ(ReadAll(file), kEditedPrefs);
    EXPECT_EQ(DirectoryEntries(root + "users\\alice\\profile\\"),
              std::vector<std::string>{"prefs.js"});
    EXPECT_TRUE(Untouched(root));
  }
}

// SETUPAID_LOG through the user's links: a linked folder, a link to a
// protected file, one that leads nowhere yet, a hard link to a protected
// file. Nothing is created in or added to the protected folder, and the
// call goes on untraced. A trace file the call creates is its own and the
// system's and the administrators' alone.
TEST_F(ElevatedEdit, TraceFollowsNoLinkOfTheUsers) {
  const auto direxist = Export<PFN_direxist>(dll_.get(), "direxist");
  ASSERT_TRUE(direxist);
  const std::string root =
      MakeCase(1,
               "ln -s ../../prot users/alice/logs && ln -s ../../prot/a.dat users/alice/file.log "
               "&& ln -s ../../prot/new.log users/alice/dangling.log && "
               "ln prot/b.dat users/alice/hard.log && "
               "chown -h 1234 users/alice/logs users/alice/file.log users/alice/dangling.log");
  for (const char* target : {"users\\alice\\logs\\trace.log", "users\\alice\\file.log",
                             "users\\alice\\dangling.log", "users\\alice\\hard.log"}) {
    SCOPED_TRACE(target);
    ASSERT_TRUE(SetEnvironmentVariableA("SETUPAID_LOG", (root + target).c_str()));
    EXPECT_EQ(direxist(root.c_str()), 1);
    SetEnvironmentVariableA("SETUPAID_LOG", nullptr);
    EXPECT_TRUE(Untouched(root));
  }
  const std::string own = root + "own.log";
  ASSERT_TRUE(SetEnvironmentVariableA("SETUPAID_LOG", own.c_str()));
  EXPECT_EQ(direxist(root.c_str()), 1);
  SetEnvironmentVariableA("SETUPAID_LOG", nullptr);
  EXPECT_NE(ReadAll(own).find("direxist: call"), std::string::npos);
  // Wine keeps a DACL as mode bits: the file is closed to others.
  EXPECT_TRUE(Sh("case \"$(stat -c %A case1/own.log)\" in *---) true ;; *) false ;; esac"))
      << "own.log is open to others";
}

// Another process keeps the trace file's lock: every line waits for it at
// most about 100 ms, then goes without it, and none is lost.
TEST_F(ElevatedEdit, HeldTraceLockCostsLittleAndLosesNoLine) {
  const auto direxist = Export<PFN_direxist>(dll_.get(), "direxist");
  ASSERT_TRUE(direxist);
  const std::string trace = dir_ / "trace.log";
  ASSERT_TRUE(WriteFileBytes(trace, ""));
  BY_HANDLE_FILE_INFORMATION info{};
  {
    setupaid::UniqueFile file(
        CreateFileA(trace.c_str(), GENERIC_READ, 7, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(file);
    ASSERT_TRUE(GetFileInformationByHandle(file.get(), &info));
  }
  wchar_t name[64];
  wsprintfW(name, L"Global\\setupaid-trace-%08lX-%08lX%08lX", info.dwVolumeSerialNumber,
            info.nFileIndexHigh, info.nFileIndexLow);
  // Held by another thread, as another process would.
  NamedEvent release(true);
  HANDLE held = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  setupaid::UniqueHandle heldEvent(held);
  std::thread holder([&] {
    setupaid::UniqueHandle mutex(CreateMutexW(nullptr, TRUE, name));
    SetEvent(held);
    WaitForSingleObject(release.handle.get(), 30000);
    ReleaseMutex(mutex.get());
  });
  ASSERT_EQ(WaitForSingleObject(held, 5000), WAIT_OBJECT_0);
  ASSERT_TRUE(SetEnvironmentVariableA("SETUPAID_LOG", trace.c_str()));
  constexpr int kCalls = 5;
  double longest = 0;
  for (int i = 0; i < kCalls; ++i) {
    const double start = NowMs();
    EXPECT_EQ(direxist(dir_.path().c_str()), 1);
    longest = std::max(longest, NowMs() - start);
  }
  SetEnvironmentVariableA("SETUPAID_LOG", nullptr);
  SetEvent(release.handle.get());
  holder.join();
  // Two lines a call, each waiting up to 100 ms.
  std::printf("a call with the trace lock held elsewhere: at most %.0f ms\n", longest);
  EXPECT_LT(longest, 2 * 100 + 150);
  const std::string lines = ReadAll(trace);
  int calls = 0, returns = 0;
  for (size_t at = 0; (at = lines.find("direxist: ", at)) != std::string::npos; ++at) {
    calls += lines.compare(at, 14, "direxist: call") == 0;
    returns += lines.compare(at, 16, "direxist: return") == 0;
  }
  EXPECT_EQ(calls, kCalls) << lines;
  EXPECT_EQ(returns, kCalls) << lines;
}

}  // namespace
