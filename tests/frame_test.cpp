// The library frame: export table, imports, load and unload, the host tool.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "support/setupaid_test.h"
#include "exports/owners.h"
#include "tools/pe_image.h"

using namespace setupaid_test;

namespace {

// Loads the built DLL and checks it from outside, as a caller or the system loader would see it,
// then runs the command-line host tool as a child process and checks its status and output. The
// kExports table is the shared reference: the DLL's own table, lookups by name and by ordinal, and
// the tool's listing are compared with it, so a new export needs a row here. The in-process tests
// hold the module in an owner for the length of the test, except the load and unload loop, which
// counts references by hand.
struct ExpectedExport {
  unsigned ordinal;
  const char* name;
};

const ExpectedExport kExports[] = {
    {1, "SearchReplaceFileLine"},
    {2, "UpdateUsersPrefsJsKV"},
    {3, "QueryTavrelInstall"},
    {4, "direxist"},
    {5, "fileexist"},
    {6, "GetTime"},
    {7, "WinSpawn"},
    {8, "ExtractPath"},
    {9, "GetMailPath"},
    {10, "RegisterDll16"},
    {11, "RegisterDll32"},
    {12, "UpdateRegSecurity"},
    {13, "RegDeleteNameDefault"},
    {14, "SearchReplaceFileLineResult"},
    {15, "UpdateUsersPrefsJsKVResult"},
    {16, "SearchReplaceFileLineW"},
    {17, "UpdateUsersPrefsJsKVW"},
    {18, "direxistW"},
    {19, "fileexistW"},
    {20, "WinSpawnW"},
    {21, "ExtractPathW"},
    {22, "GetMailPathW"},
    {23, "RegisterDll16W"},
    {24, "RegisterDll32W"},
    {25, "UpdateRegSecurityW"},
    {26, "RegDeleteNameDefaultW"},
    {27, "SearchReplaceFileLineResultW"},
    {28, "UpdateUsersPrefsJsKVResultW"},
    {29, "MsiSearchReplaceFileLine"},
    {30, "MsiUpdateUsersPrefsJsKV"},
    {31, "MsiRollbackEdits"},
    {32, "MsiCommitEdits"},
    {33, "RollbackEdits"},
    {34, "CommitEdits"},
    {35, "RollbackEditsW"},
    {36, "CommitEditsW"},
};

// Rows are paired by index, so ListExports must return them in ordinal order, as kExports is
// written. The size check is fatal because the loop indexes kExports by the DLL's count, and a
// longer table would read past its end.
TEST(Frame, ExportTableHoldsExactlyThePlainNamesAtTheirOrdinals) {
  setupaid::UniqueModule owner(LoadSetupaid());
  HMODULE dll = owner.get();
  ASSERT_NE(dll, nullptr);
  std::vector<setupaid::ExportEntry> table = setupaid::ListExports(dll);
  ASSERT_EQ(table.size(), std::size(kExports));
  for (size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table[i].ordinal, kExports[i].ordinal);
    EXPECT_EQ(table[i].name, kExports[i].name) << "ordinal " << table[i].ordinal;
  }
}

TEST(Frame, ByNameAndByOrdinalGiveTheSameAddress) {
  setupaid::UniqueModule owner(LoadSetupaid());
  HMODULE dll = owner.get();
  ASSERT_NE(dll, nullptr);
  // The null check is needed beside the comparison: if both lookups failed, the two null addresses
  // would compare equal.
  for (const ExpectedExport& e : kExports) {
    FARPROC byName = GetProcAddress(dll, e.name);
    FARPROC byOrdinal = GetProcAddress(dll, MAKEINTRESOURCEA(e.ordinal));
    EXPECT_NE(byName, nullptr) << e.name;
    EXPECT_EQ(byName, byOrdinal) << e.name;
  }
  // Decorated stdcall names must not be exported.
  EXPECT_EQ(GetProcAddress(dll, "SearchReplaceFileLine@28"), nullptr);
  // The number after the @ is the size of the arguments in bytes: 4 for the one pointer here, 28
  // for seven four-byte arguments above.
  EXPECT_EQ(GetProcAddress(dll, "_WinSpawn@4"), nullptr);
}

TEST(Frame, ModuleNameIsSetupaidDll) {
  setupaid::UniqueModule owner(LoadSetupaid());
  HMODULE dll = owner.get();
  ASSERT_NE(dll, nullptr);
  EXPECT_EQ(GetModuleHandleA("setupaid.dll"), dll);
  char path[MAX_PATH];
  GetModuleFileNameA(dll, path, MAX_PATH);
  std::string name = path;
  // With no separator in the path, find_last_of gives npos, and npos + 1 wraps to 0, so the whole
  // string is kept.
  name = name.substr(name.find_last_of("\\/") + 1);
  std::transform(name.begin(), name.end(), name.begin(), ::tolower);
  EXPECT_EQ(name, "setupaid.dll");
}

TEST(Frame, ImportsOnlySystemDlls) {
  setupaid::UniqueModule owner(LoadSetupaid());
  HMODULE dll = owner.get();
  ASSERT_NE(dll, nullptr);
  const char* allowed[] = {"kernel32.dll", "user32.dll", "advapi32.dll", "msvcrt.dll", "ntdll.dll"};
  std::vector<std::string> imports = setupaid::ListImports(dll);
  EXPECT_FALSE(imports.empty());
  // Each name is taken by value because it is lowered in place before the search; the allowed
  // names must therefore be written in lower case.
  for (std::string name : imports) {
    std::transform(name.begin(), name.end(), name.begin(), ::tolower);
    EXPECT_NE(std::find(std::begin(allowed), std::end(allowed), name), std::end(allowed))
        << "imports " << name;
  }
  // The installer-engine entries find msi.dll when they run, not at load.
  EXPECT_EQ(GetModuleHandleA("msi.dll"), nullptr);
}

TEST(Frame, RepeatedLoadAndUnloadLeavesNoHandleOrModule) {
  std::string path = BinDir() + "setupaid.dll";
  // Warm up once so that lazily created system handles are not counted.
  FreeLibrary(LoadLibraryA(path.c_str()));
  const long before = ProcessHandleCount();
  ASSERT_GT(before, 0);
  for (int i = 0; i < 200; ++i) {
    HMODULE dll = LoadLibraryA(path.c_str());
    ASSERT_NE(dll, nullptr);
    ASSERT_TRUE(FreeLibrary(dll));
  }
  // The count must match exactly, so one handle lost in any of the 200 rounds fails. The module
  // lookup then shows that no load reference is left over.
  EXPECT_EQ(ProcessHandleCount(), before);
  EXPECT_EQ(GetModuleHandleA("setupaid.dll"), nullptr);
}

struct ToolCase {
  const char* name;
  // The list does not own its strings. They live as long as the brace-initialized array holding
  // the case, so a ToolCase copied out of that array must not outlive it.
  std::initializer_list<std::string> args;
  DWORD exitCode;
  const char* says;
};

TEST(Frame, HostToolRejectsBadUseWithStatusTwo) {
  const ToolCase cases[] = {
      {"no export", {}, 2, "no export named"},
      {"unknown export", {"NoSuchExport"}, 2, "unknown export 'NoSuchExport'"},
      {"unknown ordinal", {"#99"}, 2, "unknown export '#99'"},
      {"bad ordinal", {"#x"}, 2, "ordinal is #"},
      {"too few", {"direxist"}, 2, "direxist takes 1 argument, 0 given"},
      {"too many", {"#4", "a", "b"}, 2, "direxist takes 1 argument, 2 given"},
      {"no buffer argument", {"ExtractPath", "a", "b"}, 2, "ExtractPath takes 1 argument"},
      {"bad key", {"RegDeleteNameDefault", "HKXX", "a"}, 2, "'HKXX' is not a key"},
      {"missing dll", {"--dll", "C:\\no\\such.dll", "--list"}, 2, "cannot load"},
  };
  for (const ToolCase& c : cases) {
    ChildResult r = RunTool(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.name << ": " << r.output;
    // Every case expects status 2, so only the text tells one refusal from another.
    EXPECT_NE(r.output.find(c.says), std::string::npos) << c.name << ": " << r.output;
  }
}

TEST(Frame, HostToolListsTheExportTable) {
  ChildResult r = RunTool({"--list"});
  ASSERT_EQ(r.exitCode, 0u) << r.output;
  for (const ExpectedExport& e : kExports) {
    // Ordinal and name are parted by two spaces, as in "4  direxist"; the search accepts anything
    // before or after that on the line.
    std::string row = std::to_string(e.ordinal) + "  " + e.name;
    EXPECT_NE(r.output.find(row), std::string::npos) << "missing row: " << row;
  }
}

}  // namespace
