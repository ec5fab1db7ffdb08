// The journal that SETUPAID_JOURNAL names, through the real DLL: every form
// of the edit and the walk keeps its originals there, RollbackEdits puts
// them back byte for byte with their DACLs and attributes, CommitEdits keeps
// the edits, and either leaves nothing of the journal behind. A journal
// folder that is a file, a link, another account's, or under a missing
// folder refuses every edit, which then changes nothing. A journal that a
// process which no longer runs left behind is rolled back by the next keep.
#include <windows.h>

#include <sddl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "exports/owners.h"
#include "exports/setupaid.h"
#include "support/setupaid_test.h"

using namespace setupaid_test;

namespace {

const char* const kProfiles[] = {"ann", "bob", "cy"};
constexpr DWORD kLinkRefused = 4395;  // ERROR_REPARSE_POINT_ENCOUNTERED
// A DACL that no file gets by default, so that its return shows.
const char kOddDacl[] = "D:P(A;;FA;;;BA)(A;;FA;;;SY)(A;;FR;;;WD)";

// SETUPAID_JOURNAL (or SETUPAID_LOG) for this process while it lives.
class Variable {
 public:
  Variable(const char* name, const std::string& value) : name_(name) {
    SetEnvironmentVariableA(name, value.c_str());
  }
  ~Variable() { SetEnvironmentVariableA(name_, nullptr); }
  Variable(const Variable&) = delete;
  Variable& operator=(const Variable&) = delete;

 private:
  const char* name_;
};

// What a restore must give back: the bytes, the attributes and the DACL.
struct FileState {
  std::string bytes;
  DWORD attributes = 0xdeadbeef;
  std::string dacl;
  bool operator==(const FileState& o) const {
    return bytes == o.bytes && attributes == o.attributes && dacl == o.dacl;
  }
  bool operator!=(const FileState& o) const { return !(*this == o); }
};

std::ostream& operator<<(std::ostream& out, const FileState& s) {
  return out << "bytes \"" << s.bytes << "\", attributes 0x" << std::hex << s.attributes << std::dec
             << ", DACL " << s.dacl;
}

FileState StateOf(const std::string& path) {
  FileState state;
  ReadFileBytes(path, &state.bytes);
  state.attributes = GetFileAttributesA(path.c_str());
  DWORD needed = 0;
  GetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &needed);
  std::vector<char> room(needed ? needed : 1);
  char* text = nullptr;
  if (GetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION, room.data(), needed, &needed) &&
      ConvertSecurityDescriptorToStringSecurityDescriptorA(
          room.data(), SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
    state.dacl = text;
    LocalFree(text);
  }
  return state;
}

bool SetDacl(const std::string& path, const char* sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &descriptor,
                                                            nullptr)) {
    return false;
  }
  const bool set = SetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION, descriptor) != FALSE;
  LocalFree(descriptor);
  return set;
}

class EditJournal : public ::testing::Test {
 protected:
  void SetUp() override {
    *dll_.put() = LoadSetupaid();
    ASSERT_TRUE(dll_);
    edit1_ = Export<PFN_SearchReplaceFileLine>(dll_.get(), "SearchReplaceFileLine");
    edit14_ = Export<PFN_SearchReplaceFileLineResult>(dll_.get(), "SearchReplaceFileLineResult");
    edit16_ = Export<PFN_SearchReplaceFileLineW>(dll_.get(), "SearchReplaceFileLineW");
    edit27_ = Export<PFN_SearchReplaceFileLineResultW>(dll_.get(), "SearchReplaceFileLineResultW");
    walk2_ = Export<PFN_UpdateUsersPrefsJsKV>(dll_.get(), "UpdateUsersPrefsJsKV");
    walk15_ = Export<PFN_UpdateUsersPrefsJsKVResult>(dll_.get(), "UpdateUsersPrefsJsKVResult");
    walk17_ = Export<PFN_UpdateUsersPrefsJsKVW>(dll_.get(), "UpdateUsersPrefsJsKVW");
    walk28_ = Export<PFN_UpdateUsersPrefsJsKVResultW>(dll_.get(), "UpdateUsersPrefsJsKVResultW");
    rollback_ = Export<PFN_RollbackEdits>(dll_.get(), "RollbackEdits");
    commit_ = Export<PFN_CommitEdits>(dll_.get(), "CommitEdits");
    rollbackW_ = Export<PFN_RollbackEditsW>(dll_.get(), "RollbackEditsW");
    commitW_ = Export<PFN_CommitEditsW>(dll_.get(), "CommitEditsW");
    for (void* fn : {(void*)edit1_, (void*)edit14_, (void*)edit16_, (void*)edit27_, (void*)walk2_,
                     (void*)walk15_, (void*)walk17_, (void*)walk28_, (void*)rollback_,
                     (void*)commit_, (void*)rollbackW_, (void*)commitW_}) {
      ASSERT_NE(fn, nullptr);
    }
    EXPECT_EQ(GetProcAddress(dll_.get(), MAKEINTRESOURCEA(33)), (FARPROC)rollback_);
    EXPECT_EQ(GetProcAddress(dll_.get(), MAKEINTRESOURCEA(34)), (FARPROC)commit_);
    EXPECT_EQ(GetProcAddress(dll_.get(), MAKEINTRESOURCEA(35)), (FARPROC)rollbackW_);
    EXPECT_EQ(GetProcAddress(dll_.get(), MAKEINTRESOURCEA(36)), (FARPROC)commitW_);
    root_ = dir_.path();
    journal_ = root_ + "journal";
  }

  // Four files for the four forms of the edit and a version registry of
  // three profiles, each prefs.js with its own bytes; the first file and
  // the last profile with an odd DACL, the second file archived.
  void MakeFiles() {
    for (int i = 1; i <= 4; ++i) {
      ASSERT_TRUE(WriteFileBytes(File(i), "keep " + std::to_string(i) + "\r\nobsolete\r\n"));
    }
    ASSERT_TRUE(SetDacl(File(1), kOddDacl));
    ASSERT_TRUE(SetFileAttributesA(File(2).c_str(), FILE_ATTRIBUTE_ARCHIVE));
    ASSERT_TRUE(InstallKvStore(root_));
    std::string list = "!nolog\r\n";
    for (const char* name : kProfiles) {
      ASSERT_TRUE(CreateDirectoryA((root_ + name).c_str(), nullptr));
      ASSERT_TRUE(WriteFileBytes(Prefs(name), std::string("user_pref(\"") + name +
                                                  "\", 1);\r\nuser_pref(\"obsolete\", 2);\r\n"));
      list += std::string(name) + "=" + root_ + name + "\r\n";
    }
    ASSERT_TRUE(SetDacl(Prefs("cy"), kOddDacl));
    ASSERT_TRUE(WriteFileBytes(root_ + "kvstore.txt", list));
  }

  std::string File(int i) const { return root_ + "file" + std::to_string(i) + ".txt"; }
  std::string Prefs(const char* profile) const { return root_ + profile + "\\prefs.js"; }
  std::vector<std::string> AllFiles() const {
    std::vector<std::string> files;
    for (int i = 1; i <= 4; ++i) files.push_back(File(i));
    for (const char* name : kProfiles) files.push_back(Prefs(name));
    return files;
  }
  std::map<std::string, FileState> States() const {
    std::map<std::string, FileState> states;
    for (const std::string& file : AllFiles()) states[file] = StateOf(file);
    return states;
  }

  // Every form of the edit and of the walk, each succeeding; the walks run
  // twice over the profiles, so that the restore must go newest first.
  void EditEveryWay() {
    char e[4][1] = {{0}, {0}, {0}, {0}};
    wchar_t w[4][1] = {{0}, {0}, {0}, {0}};
    edit1_(File(1).c_str(), "obsolete", e[0], e[1], e[2], e[3], "added 1\n");
    EXPECT_EQ(edit14_(File(2).c_str(), "obsolete", e[0], e[1], e[2], e[3], "added 2\n"), 0);
    edit16_(WideForm(File(3)).c_str(), L"obsolete", w[0], w[1], w[2], w[3], L"added 3\n");
    EXPECT_EQ(edit27_(WideForm(File(4)).c_str(), L"obsolete", w[0], w[1], w[2], w[3], L"added 4\n"),
              0);
    EXPECT_EQ(walk2_(root_.c_str(), "obsolete", e[0], e[1], e[2], e[3], "walk 2\n"), 0);
    EXPECT_EQ(walk15_(root_.c_str(), "walk 2", e[0], e[1], e[2], e[3], "walk 15\n"), 0);
    EXPECT_EQ(walk17_(WideForm(root_).c_str(), L"walk 15", w[0], w[1], w[2], w[3], L"walk 17\n"),
              0);
    EXPECT_EQ(walk28_(WideForm(root_).c_str(), L"walk 17", w[0], w[1], w[2], w[3], L"walk 28\n"),
              0);
  }

  // The scratch folder holds what MakeFiles made and nothing else: no
  // journal, no temporary file.
  ::testing::AssertionResult NothingLeft() const {
    std::vector<std::string> names = DirectoryEntries(root_);
    std::sort(names.begin(), names.end());
    std::string listed;
    for (const std::string& name : names) {
      if (name == "journal" || name.rfind("~sa", 0) == 0) listed += " " + name;
    }
    for (const char* profile : kProfiles) {
      for (const std::string& name : DirectoryEntries(root_ + profile + "\\")) {
        if (name != "prefs.js") listed += " " + std::string(profile) + "\\" + name;
      }
    }
    if (listed.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "left behind:" << listed;
  }

  ScratchDir dir_;
  std::string root_, journal_;
  setupaid::UniqueModule dll_;
  PFN_SearchReplaceFileLine edit1_ = nullptr;
  PFN_SearchReplaceFileLineResult edit14_ = nullptr;
  PFN_SearchReplaceFileLineW edit16_ = nullptr;
  PFN_SearchReplaceFileLineResultW edit27_ = nullptr;
  PFN_UpdateUsersPrefsJsKV walk2_ = nullptr;
  PFN_UpdateUsersPrefsJsKVResult walk15_ = nullptr;
  PFN_UpdateUsersPrefsJsKVW walk17_ = nullptr;
  PFN_UpdateUsersPrefsJsKVResultW walk28_ = nullptr;
  PFN_RollbackEdits rollback_ = nullptr;
  PFN_CommitEdits commit_ = nullptr;
  PFN_RollbackEditsW rollbackW_ = nullptr;
  PFN_CommitEditsW commitW_ = nullptr;
};

TEST_F(EditJournal, RollbackPutsBackEveryFileThatEveryFormEdited) {
  MakeFiles();
  const std::map<std::string, FileState> before = States();
  {
    Variable journal("SETUPAID_JOURNAL", journal_);
    Variable trace("SETUPAID_LOG", root_ + "trace.log");
    EditEveryWay();
    for (const std::string& file : AllFiles()) {
      EXPECT_NE(StateOf(file).bytes, before.at(file).bytes) << file << " was not edited";
    }
    EXPECT_EQ(StateOf(Prefs("bob")).bytes, "user_pref(\"bob\", 1);\r\nwalk 28\r\n");
    // 4 files, and 3 profiles walked 4 times.
    EXPECT_EQ(DirectoryEntries(journal_ + "\\").size(), 4u + 12u + 1u) << "records and the mark";
    EXPECT_EQ(rollback_(journal_.c_str()), 0);
    for (const std::string& file : AllFiles()) EXPECT_EQ(StateOf(file), before.at(file)) << file;
    EXPECT_EQ(GetFileAttributesA(journal_.c_str()), INVALID_FILE_ATTRIBUTES);
    // Nothing left to do: a journal with no record, or none at all, is 0.
    EXPECT_EQ(rollback_(journal_.c_str()), 0);
    EXPECT_EQ(commitW_(WideForm(journal_).c_str()), 0);
  }
  EXPECT_TRUE(NothingLeft());
  const std::string log = ReadAll(root_ + "trace.log");
  for (const std::string& file : AllFiles()) {
    // The trace writes a path's backslashes doubled.
    std::string name;
    for (char c : file.substr(root_.size()))
      name += c == '\\' ? std::string("\\\\") : std::string(1, c);
    for (const char* event : {"journal: kept", "journal: restored"}) {
      bool found = false;
      for (size_t at = log.find(event); at != std::string::npos && !found;
           at = log.find(event, at + 1)) {
        found = log.substr(at, log.find('\n', at) - at).find(name) != std::string::npos;
      }
      EXPECT_TRUE(found) << event << " " << name << " not traced";
    }
  }
}

TEST_F(EditJournal, CommitKeepsTheEditsAndLeavesNoJournal) {
  MakeFiles();
  Variable journal("SETUPAID_JOURNAL", journal_);
  Variable trace("SETUPAID_LOG", root_ + "trace.log");
  EditEveryWay();
  const std::map<std::string, FileState> edited = States();
  EXPECT_EQ(commit_(journal_.c_str()), 0);
  EXPECT_EQ(GetFileAttributesA(journal_.c_str()), INVALID_FILE_ATTRIBUTES);
  // A rollback after the commit has nothing to put back.
  EXPECT_EQ(rollbackW_(WideForm(journal_).c_str()), 0);
  for (const std::string& file : AllFiles()) EXPECT_EQ(StateOf(file), edited.at(file)) << file;
  EXPECT_NE(ReadAll(root_ + "trace.log").find("journal: discarded"), std::string::npos);
  DeleteFileA((root_ + "trace.log").c_str());
  EXPECT_TRUE(NothingLeft());
}

TEST_F(EditJournal, UnsetKeepsNothing) {
  MakeFiles();
  SetEnvironmentVariableA("SETUPAID_JOURNAL", "");
  EditEveryWay();
  SetEnvironmentVariableA("SETUPAID_JOURNAL", nullptr);
  EXPECT_EQ(GetFileAttributesA(journal_.c_str()), INVALID_FILE_ATTRIBUTES);
  const std::map<std::string, FileState> edited = States();
  EXPECT_EQ(rollback_(journal_.c_str()), 0);
  for (const std::string& file : AllFiles()) EXPECT_EQ(StateOf(file), edited.at(file)) << file;
  EXPECT_TRUE(NothingLeft());
}

TEST_F(EditJournal, BadArgumentsAreRefused) {
  EXPECT_EQ(rollback_(nullptr), HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(commitW_(nullptr), HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(rollbackW_(L""), HRESULT_FROM_WIN32(ERROR_INVALID_NAME));
  EXPECT_EQ(commit_(""), HRESULT_FROM_WIN32(ERROR_INVALID_NAME));
  // A folder that does not exist, its parent neither, holds no journal.
  EXPECT_EQ(rollback_((root_ + "no\\such\\journal").c_str()), 0);
}

// Each journal folder refuses every edit: the result names why, the file and
// the profiles keep their bytes, and nothing is made through the folder.
TEST_F(EditJournal, AnUnsoundJournalFolderRefusesEveryEdit) {
  MakeFiles();
  const std::string unix = UnixPath(root_);
  ASSERT_FALSE(unix.empty());
  struct Case {
    const char* name;
    const char* journal;  // under the scratch folder
    const char* setup;    // shell commands there
    DWORD code;
  };
  const Case kCases[] = {
      {"a file", "journal", "printf x > journal", ERROR_DIRECTORY},
      {"a link made by another user", "journal",
       "mkdir elsewhere && ln -s elsewhere journal && chown -h 1234 journal", kLinkRefused},
      {"an administrator's own link", "journal", "mkdir elsewhere && ln -s elsewhere journal",
       kLinkRefused},
      {"a folder of another owner", "journal", "mkdir journal && chown 1234 journal",
       ERROR_INVALID_OWNER},
      {"a folder others may change", "journal", "mkdir journal && chmod 777 journal",
       ERROR_ACCESS_DENIED},
      {"a missing parent", "missing\\journal", "true", ERROR_PATH_NOT_FOUND},
  };
  const std::map<std::string, FileState> before = States();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(RunUnix("cd " + ShellQuote(unix) + " && rm -rf journal elsewhere && " + c.setup));
    const std::string folder = root_ + c.journal;
    Variable journal("SETUPAID_JOURNAL", folder);
    char e[4][1] = {{0}, {0}, {0}, {0}};
    wchar_t w[4][1] = {{0}, {0}, {0}, {0}};
    EXPECT_EQ(edit14_(File(2).c_str(), "obsolete", e[0], e[1], e[2], e[3], "added\n"),
              HRESULT_FROM_WIN32(c.code));
    EXPECT_EQ(walk28_(WideForm(root_).c_str(), L"obsolete", w[0], w[1], w[2], w[3], L"walk\n"),
              HRESULT_FROM_WIN32(c.code));
    // The form that ends the host ends it, with the file as it was.
    const ChildResult ended =
        RunTool({"SearchReplaceFileLine", File(1), "obsolete", "", "", "", "", "@c:added\\n"});
    EXPECT_EQ(ended.exitCode, 1u) << ended.output;
    for (const std::string& file : AllFiles()) EXPECT_EQ(StateOf(file), before.at(file)) << file;
    EXPECT_TRUE(DirectoryEntries(root_ + "elsewhere\\").empty());
    const long played = rollback_(folder.c_str());
    EXPECT_EQ(played, c.code == ERROR_PATH_NOT_FOUND ? 0 : HRESULT_FROM_WIN32(c.code));
  }
  ASSERT_TRUE(RunUnix("cd " + ShellQuote(unix) + " && rm -rf journal elsewhere"));
  EXPECT_TRUE(NothingLeft());
}

// An installer that ended without a commit or a rollback (here a process of
// the host tool that edits and ends): the next keep in its journal first
// puts its files back, then keeps and edits its own.
TEST_F(EditJournal, AJournalOfAProcessThatNoLongerRunsIsRolledBackFirst) {
  MakeFiles();
  const std::map<std::string, FileState> before = States();
  Variable journal("SETUPAID_JOURNAL", journal_);
  const ChildResult first =
      RunTool({"UpdateUsersPrefsJsKVResult", root_, "obsolete", "", "", "", "", "@c:first run\\n"});
  ASSERT_EQ(first.exitCode, 0u) << first.output;
  for (const char* name : kProfiles) EXPECT_NE(StateOf(Prefs(name)), before.at(Prefs(name)));
  EXPECT_EQ(DirectoryEntries(journal_ + "\\").size(), 3u + 1u) << "three records and the mark";
  // The rerun's first edit, of another file.
  char e[4][1] = {{0}, {0}, {0}, {0}};
  EXPECT_EQ(edit14_(File(2).c_str(), "obsolete", e[0], e[1], e[2], e[3], "rerun\n"), 0);
  for (const char* name : kProfiles) EXPECT_EQ(StateOf(Prefs(name)), before.at(Prefs(name)));
  EXPECT_EQ(StateOf(File(2)).bytes, "keep 2\r\nrerun\r\n");
  // The rerun's own edit is still in its journal, and only it.
  EXPECT_EQ(DirectoryEntries(journal_ + "\\").size(), 2u) << "one record and the mark";
  EXPECT_EQ(rollback_(journal_.c_str()), 0);
  EXPECT_EQ(States(), before);
  EXPECT_TRUE(NothingLeft());
}

}  // namespace
