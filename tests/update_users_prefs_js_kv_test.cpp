// UpdateUsersPrefsJsKV against the stand-in kvstore32.dll: the result, the
// library's call log and the prefs.js files of each walk.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exports/owners.h"
#include "exports/setupaid.h"
#include "support/setupaid_test.h"

using namespace setupaid_test;

namespace {

// What installDir holds: no kvstore32.dll, the stand-in with its companion,
// the stand-in without KV_RegEnumSubkeys, the stand-in without its companion
// kvfile32.dll, or a text file of that name.
// kOtherWidth: the stand-in built for the other width (a 32-bit library in a
// 64-bit process, or the reverse).
enum class Library { kNone, kFull, kLacking, kNoCompanion, kText, kOtherWidth };

// A prefs.js directory of a walk: its edits expected, or -1 for a directory
// without prefs.js.
struct PrefsDir {
  std::string dir;
  int edits;
};

// In installDir, libDir, the list lines and the locations, "$" stands for
// the walk's own directory (with its trailing backslash).
struct WalkCase {
  std::string name;
  Library library;
  std::vector<std::string> list;
  std::vector<PrefsDir> dirs;
  int result;
  // The calls the library saw, one word each; "!" marks a non-zero result.
  std::string trace;
  std::string installDir = "$";
  std::string libDir = "";
  bool byOrdinal = false;
  // Why kvstore32.dll does not load, which UpdateUsersPrefsJsKVResult
  // reports as an HRESULT; the plain walk answers result all the same.
  DWORD loadError = ERROR_SUCCESS;
};

const char kInitialPrefs[] =
    "// Preferences of this profile\r\n"
    "user_pref(\"browser.startup.homepage\", \"about:home\");\r\n"
    "user_pref(\"obsolete.pref\", 1);\r\n"
    "user_pref(\"mail.check_time\", 10);\r\n";

// The edit every walk applies: the key line goes, and as no key line carries
// the condition, the new line is appended; each edit appends once more.
std::string EditedPrefs(int edits) {
  if (edits <= 0) return kInitialPrefs;
  std::string text =
      "// Preferences of this profile\r\n"
      "user_pref(\"browser.startup.homepage\", \"about:home\");\r\n"
      "user_pref(\"mail.check_time\", 10);\r\n";
  for (int i = 0; i < edits; ++i) text += "user_pref(\"added.pref\", true);\r\n";
  return text;
}

std::string Expand(const std::string& text, const std::string& root) {
  std::string out;
  for (char c : text) {
    if (c == '$') {
      out += root;
    } else {
      out += c;
    }
  }
  return out;
}

// "$" followed by a directory name padded so that the whole, with its
// trailing backslash, is length characters long once "$" is root.
std::string PaddedDir(const std::string& root, size_t length) {
  return "$lib" + std::string(length - root.size() - 4, 'x') + "\\";
}

const char* Word(const std::string& entry) {
  if (entry == "KV_StartupRegistry") return "startup";
  if (entry == "KV_ShutdownRegistry") return "shutdown";
  if (entry == "KV_RegOpen") return "open";
  if (entry == "KV_RegClose") return "close";
  if (entry == "KV_RegEnumSubkeys") return "enum";
  if (entry == "KV_RegGetKey") return "key";
  if (entry == "KV_RegGetEntry") return "entry";
  return "?";
}

struct Call {
  std::string entry;
  std::vector<std::string> in;
  std::string result;
  std::vector<std::string> out;
};

std::vector<Call> ReadLog(const std::string& path) {
  std::string text;
  std::vector<Call> calls;
  if (!ReadFileBytes(path, &text)) return calls;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end - start);
    start = end + 1;
    Call call;
    std::vector<std::string>* fields = &call.in;
    size_t from = 0;
    for (bool first = true;; first = false) {
      size_t tab = line.find('\t', from);
      std::string field = line.substr(from, tab == std::string::npos ? tab : tab - from);
      if (first) {
        call.entry = field;
      } else if (fields == &call.in && !field.empty() && field[0] == '=') {
        call.result = field.substr(1);
        fields = &call.out;
      } else {
        fields->push_back(field);
      }
      if (tab == std::string::npos) break;
      from = tab + 1;
    }
    calls.push_back(call);
  }
  return calls;
}

std::string Trace(const std::vector<Call>& calls) {
  std::string trace;
  for (const Call& call : calls) {
    if (!trace.empty()) trace += " ";
    trace += Word(call.entry);
    if (call.result != "0") trace += "!";
  }
  return trace;
}

// What every call must have been given: the handle from the open, key 1,
// the enumeration position the library left, the name it gave, the key it
// gave, and 2048 as the length each time.
void CheckArguments(const std::vector<Call>& calls) {
  std::string handle, name, subkey;
  int enumerated = 0;
  for (const Call& c : calls) {
    const std::string& e = c.entry;
    if (e == "KV_RegOpen") {
      ASSERT_EQ(c.in.size(), 1u);
      EXPECT_EQ(c.in[0], "");
      handle = c.out.at(0);
    } else if (e == "KV_RegClose") {
      EXPECT_EQ(c.in.at(0), handle);
    } else if (e == "KV_RegEnumSubkeys") {
      ASSERT_EQ(c.in.size(), 5u);
      EXPECT_EQ(c.in[0], handle);
      EXPECT_EQ(c.in[1], "1");
      EXPECT_EQ(c.in[2], std::to_string(enumerated)) << "enumeration position";
      EXPECT_EQ(c.in[3], "2048") << "length told to the enumeration";
      EXPECT_EQ(c.in[4], "0");
      if (c.result == "0") {
        ++enumerated;
        name = c.out.at(1);
      }
    } else if (e == "KV_RegGetKey") {
      ASSERT_EQ(c.in.size(), 3u);
      EXPECT_EQ(c.in[0], handle);
      EXPECT_EQ(c.in[1], "1");
      EXPECT_EQ(c.in[2], name) << "the subkey name just enumerated";
      if (c.result == "0") subkey = c.out.at(0);
    } else if (e == "KV_RegGetEntry") {
      ASSERT_EQ(c.in.size(), 4u);
      EXPECT_EQ(c.in[0], handle);
      EXPECT_EQ(c.in[1], subkey);
      EXPECT_EQ(c.in[2], "ProfileLocation");
      EXPECT_EQ(c.in[3], "2048") << "length told for the entry";
    }
  }
}

std::vector<WalkCase> Cases(const std::string& root) {
  const std::string walkEnd = "enum! close shutdown";
  std::vector<WalkCase> cases = {
      {"no library in installDir",
       Library::kNone,
       {"ann=$ann"},
       {{"ann", 0}},
       0,
       "",
       "$",
       "",
       false,
       ERROR_MOD_NOT_FOUND},
      {"library without its companion",
       Library::kNoCompanion,
       {"ann=$ann"},
       {{"ann", 0}},
       0,
       "",
       "$",
       "",
       false,
       ERROR_MOD_NOT_FOUND},
      {"text file named kvstore32.dll",
       Library::kText,
       {"ann=$ann"},
       {{"ann", 0}},
       0,
       "",
       "$",
       "",
       false,
       ERROR_BAD_EXE_FORMAT},
#ifdef SETUPAID_OTHER_WIDTH_BUILD
      {"library of the other width",
       Library::kOtherWidth,
       {"ann=$ann"},
       {{"ann", 0}},
       0,
       "",
       "$",
       "",
       false,
       ERROR_BAD_EXE_FORMAT},
#endif
      {"library lacks an entry", Library::kLacking, {"ann=$ann"}, {{"ann", 0}}, 1, ""},
      {"registry does not open",
       Library::kFull,
       {"!fail KV_RegOpen", "ann=$ann"},
       {{"ann", 0}},
       2,
       "startup open! shutdown"},
      {"no profiles", Library::kFull, {}, {}, 0, "startup open " + walkEnd},
      {"one profile",
       Library::kFull,
       {"ann=$ann"},
       {{"ann", 1}},
       0,
       "startup open enum key entry " + walkEnd},
      {"called by ordinal",
       Library::kFull,
       {"ann=$ann"},
       {{"ann", 1}},
       0,
       "startup open enum key entry " + walkEnd,
       "$",
       "",
       true},
      {"installDir without trailing backslash",
       Library::kFull,
       {"ann=$ann"},
       {{"ann", 1}},
       0,
       "startup open enum key entry " + walkEnd,
       "$lib",
       "lib\\"},
      {"no location and no prefs.js skipped, later profile edited",
       Library::kFull,
       {"nolocation", "bare=$bare", "ann=$ann"},
       {{"bare", -1}, {"ann", 1}},
       0,
       "startup open enum key entry! enum key entry enum key entry " + walkEnd},
      {"key and entry that cannot be read skipped",
       Library::kFull,
       {"!fail KV_RegGetKey bob", "!fail KV_RegGetEntry carl", "bob=$bob", "carl=$carl",
        "ann=$ann"},
       {{"bob", 0}, {"carl", 0}, {"ann", 1}},
       0,
       "startup open enum key! enum key entry! enum key entry " + walkEnd},
      {"two profiles with one location",
       Library::kFull,
       {"ann=$shared", "bob=$shared"},
       {{"shared", 2}},
       0,
       "startup open enum key entry enum key entry " + walkEnd},
      {"location ending with a backslash",
       Library::kFull,
       {"ann=$ann\\"},
       {{"ann", 1}},
       0,
       "startup open enum key entry " + walkEnd},
      {"longer location after a shorter one",
       Library::kFull,
       {"ann=$a", "bob=$a-much-longer-profile-directory-name"},
       {{"a", 1}, {"a-much-longer-profile-directory-name", 1}},
       0,
       "startup open enum key entry enum key entry " + walkEnd},
      {"subkey name longer than the location before it",
       Library::kFull,
       {"ann=$a", std::string(1000, 'n') + "=$b", "carl=$c"},
       {{"a", 1}, {"b", 1}, {"c", 1}},
       0,
       "startup open enum key entry enum key entry enum key entry " + walkEnd},
      {"location of 3000 characters refused by the library",
       Library::kFull,
       {"long=$" + std::string(3000 - root.size(), 'x'), "ann=$ann"},
       {{"ann", 1}},
       0,
       "startup open enum key entry! enum key entry " + walkEnd},
      {"location of 2047 characters has no room for prefs.js",
       Library::kFull,
       {"long=$" + std::string(2047 - root.size(), 'x'), "ann=$ann"},
       {{"ann", 1}},
       0,
       "startup open enum key entry enum key entry " + walkEnd},
      {"installDir of 300 characters",
       Library::kFull,
       {"ann=$ann"},
       {{"ann", 0}},
       0,
       "",
       "$",
       "",
       false,
       ERROR_FILENAME_EXCED_RANGE},
      {"installDir filling the 259-character library path",
       Library::kFull,
       {"ann=$ann"},
       {{"ann", 1}},
       0,
       "startup open enum key entry " + walkEnd,
       PaddedDir(root, 246),
       PaddedDir(root, 246).substr(1)},
  };
  // 300 characters of ".\" steps that lead back to the directory holding the
  // library; a loader that took the whole path would find it.
  std::string& longDir = cases[cases.size() - 2].installDir;
  if ((300 - root.size()) % 2) longDir += "x\\..\\";
  while (Expand(longDir, root).size() < 300) longDir += ".\\";
  return cases;
}

TEST(UpdateUsersPrefsJsKV, Walks) {
  ScratchDir scratch;
  setupaid::UniqueModule dll(LoadSetupaid());
  ASSERT_TRUE(dll);
  const auto byName = Export<PFN_UpdateUsersPrefsJsKV>(dll.get(), "UpdateUsersPrefsJsKV");
  const auto byOrdinal =
      reinterpret_cast<PFN_UpdateUsersPrefsJsKV>(GetProcAddress(dll.get(), MAKEINTRESOURCEA(2)));
  ASSERT_NE(byName, nullptr);
  ASSERT_EQ(byOrdinal, byName);

  // UpdateUsersPrefsJsKVResult answers every walk alike when no edit fails.
  const auto reporting =
      Export<PFN_UpdateUsersPrefsJsKVResult>(dll.get(), "UpdateUsersPrefsJsKVResult");
  ASSERT_NE(reporting, nullptr);
  ASSERT_EQ(reinterpret_cast<FARPROC>(reporting), GetProcAddress(dll.get(), MAKEINTRESOURCEA(15)));

  const std::string cases = scratch / "c";
  int index = 0;
  for (const bool reports : {false, true})
    for (const WalkCase& c : Cases(cases + "00\\")) {
      SCOPED_TRACE(c.name + (reports ? ", through UpdateUsersPrefsJsKVResult" : ""));
      char number[8];
      snprintf(number, sizeof number, "%02d", index++);
      const std::string root = cases + number + "\\";
      ASSERT_TRUE(CreateDirectoryA(root.c_str(), nullptr)) << root;
      const std::string libDir = root + Expand(c.libDir, root);
      CreateDirectoryA(libDir.c_str(), nullptr);
      if (c.library == Library::kText) {
        ASSERT_TRUE(WriteFileBytes(libDir + "kvstore32.dll", "not a module\r\n"));
      } else if (c.library != Library::kNone) {
        const char* build = c.library == Library::kLacking ? "kvstore-lacking" : "kvstore";
#ifdef SETUPAID_OTHER_WIDTH_BUILD
        if (c.library == Library::kOtherWidth) build = SETUPAID_OTHER_WIDTH_BUILD "/kvstore";
#endif
        ASSERT_TRUE(InstallKvStore(libDir, build));
        if (c.library == Library::kNoCompanion) {
          ASSERT_TRUE(DeleteFileA((libDir + "kvfile32.dll").c_str()));
        }
      }
      std::string list;
      for (const std::string& line : c.list) list += Expand(line, root) + "\r\n";
      ASSERT_TRUE(WriteFileBytes(libDir + "kvstore.txt", list));
      for (const PrefsDir& d : c.dirs) {
        const std::string dir = root + d.dir;
        ASSERT_TRUE(CreateDirectoryA(dir.c_str(), nullptr)) << dir;
        if (d.edits >= 0) {
          ASSERT_TRUE(WriteFileBytes(dir + "\\prefs.js", kInitialPrefs));
        }
      }

      char lineCondition[] = "Keep.Me";
      char lineConditionMode[] = "NotExist";
      char fileCondition[] = "Ignored.Here";
      char fileConditionMode[] = "Exist";
      const std::string installDir = Expand(c.installDir, root);
      const PFN_UpdateUsersPrefsJsKV walk = reports ? reporting : c.byOrdinal ? byOrdinal : byName;
      const int result =
          walk(installDir.c_str(), "Obsolete.Pref", lineCondition, lineConditionMode, fileCondition,
               fileConditionMode, "user_pref(\"added.pref\", true);\n");

      const int expected =
          reports && c.loadError != ERROR_SUCCESS ? HRESULT_FROM_WIN32(c.loadError) : c.result;
      EXPECT_EQ(result, expected) << std::hex << "0x" << result;
      const std::vector<Call> calls = ReadLog(libDir + "kvstore.log");
      EXPECT_EQ(Trace(calls), c.trace);
      CheckArguments(calls);
      EXPECT_EQ(GetModuleHandleA((libDir + "kvstore32.dll").c_str()), nullptr)
          << "the library is still loaded";
      EXPECT_EQ(GetModuleHandleA((libDir + "kvfile32.dll").c_str()), nullptr)
          << "the library's companion is still loaded";
      int edits = 0;
      for (const PrefsDir& d : c.dirs) {
        std::string text;
        const bool exists = ReadFileBytes(root + d.dir + "\\prefs.js", &text);
        EXPECT_EQ(exists, d.edits >= 0) << d.dir;
        if (d.edits >= 0) {
          EXPECT_EQ(text, EditedPrefs(d.edits)) << d.dir;
        }
        edits += d.edits > 0 ? d.edits : 0;
      }
      const bool lowered = edits > 0;
      EXPECT_STREQ(lineCondition, lowered ? "keep.me" : "Keep.Me");
      EXPECT_STREQ(lineConditionMode, lowered ? "notexist" : "NotExist");
      EXPECT_STREQ(fileCondition, lowered ? "ignored.here" : "Ignored.Here");
      EXPECT_STREQ(fileConditionMode, lowered ? "exist" : "Exist");
    }
}

// A profile whose prefs.js cannot be rewritten is reported, and the walk goes
// on: the others are edited, the failed one is left as it was, and the host
// lives on.
TEST(UpdateUsersPrefsJsKVResult, ReportsTheFirstFailedProfileAndEditsTheOthers) {
  ScratchDir scratch;
  setupaid::UniqueModule dll(LoadSetupaid());
  ASSERT_TRUE(dll);
  const auto walk = Export<PFN_UpdateUsersPrefsJsKVResult>(dll.get(), "UpdateUsersPrefsJsKVResult");
  ASSERT_NE(walk, nullptr);
  struct FailureCase {
    const char* name;
    const char* failing;  // the profiles whose prefs.js is made to fail, by the way below
    bool held;            // held without sharing past the budget; else read-only
    DWORD code;
  };
  const FailureCase kCases[] = {
      {"middle profile held past the budget", "bob", true, ERROR_SHARING_VIOLATION},
      {"first of two read-only profiles", "ann cy", false, ERROR_ACCESS_DENIED},
  };
  int index = 0;
  for (const FailureCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string root = scratch / ("r" + std::to_string(index++)) + "\\";
    ASSERT_TRUE(CreateDirectoryA(root.c_str(), nullptr));
    ASSERT_TRUE(InstallKvStore(root));
    std::string list = "!nolog\r\n";
    std::vector<setupaid::UniqueProcessInformation> holders(3);
    int n = 0;
    for (const char* name : {"ann", "bob", "cy"}) {
      const std::string dir = root + name;
      const std::string prefs = dir + "\\prefs.js";
      ASSERT_TRUE(CreateDirectoryA(dir.c_str(), nullptr));
      ASSERT_TRUE(WriteFileBytes(prefs, kInitialPrefs));
      list += std::string(name) + "=" + dir + "\r\n";
      if (std::string(c.failing).find(name) == std::string::npos) continue;
      if (c.held) {
        ASSERT_TRUE(StartHold(prefs, 0, 10000, &holders[n++]));
      } else {
        ASSERT_TRUE(SetFileAttributesA(prefs.c_str(), FILE_ATTRIBUTE_READONLY));
      }
    }
    ASSERT_TRUE(WriteFileBytes(root + "kvstore.txt", list));
    char lineCondition[] = "Keep.Me";
    char lineConditionMode[] = "NotExist";
    char fileCondition[] = "";
    char fileConditionMode[] = "";
    const int result = walk(root.c_str(), "Obsolete.Pref", lineCondition, lineConditionMode,
                            fileCondition, fileConditionMode, "user_pref(\"added.pref\", true);\n");
    EXPECT_EQ(result, HRESULT_FROM_WIN32(c.code));
    EXPECT_LT(result, 0);
    for (setupaid::UniqueProcessInformation& holder : holders) {
      if (holder.info.hProcess) TerminateProcess(holder.info.hProcess, 0);
    }
    for (const char* name : {"ann", "bob", "cy"}) {
      const bool failed = std::string(c.failing).find(name) != std::string::npos;
      std::string text;
      EXPECT_TRUE(ReadFileBytes(root + name + "\\prefs.js", &text)) << name;
      EXPECT_EQ(text, EditedPrefs(failed ? 0 : 1)) << name;
    }
    EXPECT_STREQ(lineCondition, "keep.me");
    for (setupaid::UniqueProcessInformation& holder : holders) {
      if (holder.info.hProcess) WaitForExit(holder);
    }
    for (const char* name : {"ann", "cy"}) {
      SetFileAttributesA((root + name + "\\prefs.js").c_str(), FILE_ATTRIBUTE_NORMAL);
    }
  }
}

}  // namespace
