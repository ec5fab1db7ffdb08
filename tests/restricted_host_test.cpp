// setupaid.dll in a host program that restricts the DLL search as NSIS 3 and
// Inno Setup do, and in one that does not. Libraries of the dependencies'
// names are planted in the host's folder, which is also its current
// directory, as an installer's download folder may hold anything: the walk
// finds the stand-in's companion beside kvstore32.dll, the registrations find
// the component's dependency beside it, and no planted library is loaded.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/setupaid_test.h"

using namespace setupaid_test;

namespace {

const char* const kPlanted[] = {"kvfile32.dll", "register_dependency.dll", "msi.dll"};

const char kInitialPrefs[] =
    "user_pref(\"obsolete.pref\", 1);\r\n"
    "user_pref(\"kept.pref\", 2);\r\n";
const char kEditedPrefs[] =
    "user_pref(\"kept.pref\", 2);\r\n"
    "user_pref(\"added.pref\", true);\r\n";

enum Hosts { kPlain = 1, kRestricted = 2, kBoth = 3 };

// What the export is given: a sample suite (with or without the stand-in's
// companion), the component that needs a library beside it, or that
// library's bare name.
enum class Target { kSuite, kSuiteWithoutCompanion, kComponent, kDependencyByName };

struct HostCase {
  const char* name;
  unsigned hosts;
  const char* call;
  Target target;
  unsigned result;
  bool edited;              // the profile's prefs.js
  size_t registrations;     // entry calls of the component
  const char* plantLoaded;  // the one planted library that loads, or null
};

const HostCase kCases[] = {
    {"walk", kBoth, "UpdateUsersPrefsJsKV", Target::kSuite, 0, true, 0, nullptr},
    {"reporting walk", kBoth, "UpdateUsersPrefsJsKVResult", Target::kSuite, 0, true, 0, nullptr},
    {"walk, suite without the companion", kBoth, "UpdateUsersPrefsJsKV",
     Target::kSuiteWithoutCompanion, 0, false, 0, nullptr},
    {"reporting walk, suite without the companion", kBoth, "UpdateUsersPrefsJsKVResult",
     Target::kSuiteWithoutCompanion, 0x8007007E, false, 0, nullptr},
    {"RegisterDll16 by full path", kBoth, "RegisterDll16", Target::kComponent, 0, false, 1,
     nullptr},
    {"RegisterDll32 by full path", kBoth, "RegisterDll32", Target::kComponent, 0, false, 1,
     nullptr},
    // A bare name keeps the standard search order, the host's folder first:
    // the planted library does load where the search is not restricted.
    {"RegisterDll16 by bare name", kPlain, "RegisterDll16", Target::kDependencyByName, 0, false, 0,
     "register_dependency.dll"},
    {"RegisterDll16 by bare name", kRestricted, "RegisterDll16", Target::kDependencyByName, 1,
     false, 0, nullptr},
    // The installer-engine entries find msi.dll in System32 only; without an
    // install to talk to they fail with ERROR_INSTALL_FAILURE.
    {"MsiSearchReplaceFileLine", kBoth, "MsiSearchReplaceFileLine", Target::kSuite, 1603, false, 0,
     nullptr},
    {"MsiCommitEdits", kBoth, "MsiCommitEdits", Target::kSuite, 1603, false, 0, nullptr},
};

// The current directory of the test, and so of the host it starts, for one
// scope.
class CurrentDirectory {
 public:
  explicit CurrentDirectory(const std::string& dir) {
    GetCurrentDirectoryA(MAX_PATH, previous_);
    changed_ = SetCurrentDirectoryA(dir.c_str());
  }
  ~CurrentDirectory() { SetCurrentDirectoryA(previous_); }
  CurrentDirectory(const CurrentDirectory&) = delete;
  CurrentDirectory& operator=(const CurrentDirectory&) = delete;
  bool changed() const { return changed_; }

 private:
  char previous_[MAX_PATH] = {};
  bool changed_ = false;
};

std::string FullPath(const std::string& path) {
  char full[MAX_PATH];
  const DWORD n = GetFullPathNameA(path.c_str(), MAX_PATH, full, nullptr);
  return n > 0 && n < MAX_PATH ? std::string(full, n) : path;
}

bool Exists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

TEST(RestrictedHost, PlantedLibrariesAreNeverLoaded) {
  ScratchDir scratch;
  const std::string bin = BinDir();
  const std::string component = FullPath(bin + "..\\beside\\register_needs_dep.dll");
  ASSERT_TRUE(Exists(component)) << component;
  // The host's folder: the program and the planted libraries.
  const std::string host = scratch / "host\\";
  ASSERT_TRUE(CreateDirectoryA(host.c_str(), nullptr));
  ASSERT_TRUE(CopyFileA((bin + "dll_host.exe").c_str(), (host + "dll_host.exe").c_str(), FALSE));
  for (const char* name : kPlanted) {
    const std::string from = FullPath(bin + "..\\planted\\" + name);
    ASSERT_TRUE(CopyFileA(from.c_str(), (host + name).c_str(), FALSE)) << from;
  }
  const std::string counter = scratch / "registrations";
  SetEnvironmentVariableA("REGISTER_COUNT_FILE", counter.c_str());

  int index = 0;
  for (const unsigned kind : {kPlain, kRestricted}) {
    for (const HostCase& c : kCases) {
      if (!(c.hosts & kind)) continue;
      SCOPED_TRACE(std::string(kind == kRestricted ? "restricted" : "plain") + " host, " + c.name);
      const std::string root = scratch / ("c" + std::to_string(index++)) + "\\";
      const std::string suite = root + "suite\\";
      const std::string prefs = root + "profile\\prefs.js";
      ASSERT_TRUE(CreateDirectoryA(root.c_str(), nullptr));
      ASSERT_TRUE(CreateDirectoryA(suite.c_str(), nullptr));
      ASSERT_TRUE(CreateDirectoryA((root + "profile").c_str(), nullptr));
      ASSERT_TRUE(WriteFileBytes(prefs, kInitialPrefs));
      ASSERT_TRUE(InstallKvStore(suite));
      if (c.target == Target::kSuiteWithoutCompanion) {
        ASSERT_TRUE(DeleteFileA((suite + "kvfile32.dll").c_str()));
      }
      ASSERT_TRUE(WriteFileBytes(suite + "kvstore.txt", "ann=" + root + "profile\r\n"));
      for (const char* name : kPlanted) DeleteFileA((host + name + ".loaded").c_str());
      DeleteFileA(counter.c_str());

      const std::string path = c.target == Target::kComponent          ? component
                               : c.target == Target::kDependencyByName ? "register_dependency.dll"
                                                                       : suite;
      std::string line = QuoteArg(host + "dll_host.exe");
      if (kind == kRestricted) line += " --restricted";
      line += " " + QuoteArg(bin + "setupaid.dll") + " " + c.call + " " + QuoteArg(path);
      ChildResult run;
      {
        CurrentDirectory inHost(host);
        ASSERT_TRUE(inHost.changed());
        run = RunChild(line);
      }
      EXPECT_EQ(run.exitCode, 0u) << run.output;
      char want[32];
      snprintf(want, sizeof want, "result 0x%08X", c.result);
      EXPECT_NE(run.output.find(want), std::string::npos)
          << "want " << want << ", got " << run.output;

      EXPECT_EQ(ReadAll(prefs), c.edited ? kEditedPrefs : kInitialPrefs);
      // Nothing loads msi.dll but an installer-engine entry, which lets go
      // of it before it returns.
      EXPECT_EQ(run.output.find("msi.dll loaded"), std::string::npos) << run.output;
      std::string registrations;
      ReadFileBytes(counter, &registrations);
      EXPECT_EQ(registrations.size(), c.registrations);
      for (const char* name : kPlanted) {
        const bool wanted = c.plantLoaded && std::string(c.plantLoaded) == name;
        EXPECT_EQ(Exists(host + name + ".loaded"), wanted) << "the planted " << name;
      }
    }
  }
  SetEnvironmentVariableA("REGISTER_COUNT_FILE", nullptr);
}

}  // namespace
