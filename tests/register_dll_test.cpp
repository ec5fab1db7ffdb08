// RegisterDll16 and RegisterDll32: load a component, call its
// "DllRegisterServer" once, unload it.
#include <gtest/gtest.h>

#include <string>

#include "exports/setupaid.h"
#include "support/setupaid_test.h"

using namespace setupaid_test;

namespace {

// The fixture components append one byte to this file per entry call.
class CallCounter {
 public:
  // The cases of a test reuse one path, so the file left by the previous case is deleted first;
  // otherwise its byte would be counted again.
  explicit CallCounter(std::string path) : path_(std::move(path)) {
    DeleteFileA(path_.c_str());
    SetEnvironmentVariableA("REGISTER_COUNT_FILE", path_.c_str());
  }
  // Only the variable is cleared. The file stays until the next counter on the same path deletes
  // it.
  ~CallCounter() { SetEnvironmentVariableA("REGISTER_COUNT_FILE", nullptr); }
  // A copy's destructor would clear the variable while the first object was still counting.
  CallCounter(const CallCounter&) = delete;
  CallCounter& operator=(const CallCounter&) = delete;
  // One byte stands for one call, so the file size is the count. A file that can't be read counts
  // as no calls, which is the normal state when the entry never ran.
  size_t calls() const {
    std::string bytes;
    return ReadFileBytes(path_, &bytes) ? bytes.size() : 0;
  }

 private:
  std::string path_;
};

// Without a separator find_last_of gives npos, and npos + 1 wraps to 0, so the whole string is
// returned.
std::string BaseName(const std::string& path) { return path.substr(path.find_last_of("\\/") + 1); }

struct Exports {
  const char* name;
  PFN_RegisterDll16 call;  // both exports share one prototype
};

class RegisterDllTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dll_ = LoadSetupaid();
    ASSERT_NE(dll_, nullptr);
    exports_[0] = {"RegisterDll16", Export<PFN_RegisterDll16>(dll_, "RegisterDll16")};
    exports_[1] = {"RegisterDll32", Export<PFN_RegisterDll32>(dll_, "RegisterDll32")};
    for (const Exports& e : exports_) ASSERT_NE(e.call, nullptr) << e.name;
  }
  void TearDown() override {
    // GoogleTest runs TearDown even after a fatal failure in SetUp, so the handle may still be
    // null here.
    if (dll_) FreeLibrary(dll_);
  }
  HMODULE dll_ = nullptr;
  Exports exports_[2] = {};
};

TEST_F(RegisterDllTest, ResultsAndEntryCallsPerModule) {
  ScratchDir scratch;
  ASSERT_TRUE(WriteFileBytes(scratch / "text.dll", "not a module\r\n"));
  const std::string bin = BinDir();
#ifdef SETUPAID_OTHER_WIDTH_BUILD
  const std::string otherWidth = OtherWidthBinDir() + "register_counts.dll";
  // A file that isn't there would also give result 1 and no calls, so the row would pass without
  // testing the width.
  ASSERT_NE(GetFileAttributesA(otherWidth.c_str()), INVALID_FILE_ATTRIBUTES) << otherWidth;
#endif
  // The result tells whether the module could be loaded, not whether it registered:
  // register_fails.dll has its entry called once and still gives 0, as does a module with no entry
  // at all.
  const struct {
    const char* name;
    std::string path;
    int result;
    size_t calls;
  } cases[] = {
      {"missing file", scratch / "absent.dll", 1, 0},
      {"not a module", scratch / "text.dll", 1, 0},
      {"no entry", bin + "register_no_entry.dll", 0, 0},
      {"failing entry", bin + "register_fails.dll", 0, 1},
      {"succeeding entry", bin + "register_counts.dll", 0, 1},
#ifdef SETUPAID_OTHER_WIDTH_BUILD
      // The same component built for the other width cannot be loaded.
      {"component of the other width", otherWidth, 1, 0},
#endif
  };
  for (const Exports& e : exports_) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(e.name) + ", " + c.name);
      CallCounter counter(scratch / "calls");
      // If the module were already loaded, the check after the call could not show whether the
      // export released it.
      ASSERT_EQ(GetModuleHandleA(BaseName(c.path).c_str()), nullptr);
      EXPECT_EQ(e.call(c.path.c_str()), c.result);
      EXPECT_EQ(counter.calls(), c.calls);
      EXPECT_EQ(GetModuleHandleA(BaseName(c.path).c_str()), nullptr) << "module left loaded";
    }
  }
}

// Both exports look for the dependencies of a module named by its full path
// in its own folder. RegisterDll16 finds a module named by a relative path,
// and its dependencies, by the standard search order, which takes in the
// current directory but not the module's folder.
TEST_F(RegisterDllTest, DependencyBesideTheModuleIsFoundForAFullPath) {
  ScratchDir scratch;
  char buildDir[MAX_PATH];
  // Resolves the ".." and gives an absolute path, which stays valid while the loop below changes
  // the current directory.
  ASSERT_NE(GetFullPathNameA((BinDir() + "..").c_str(), MAX_PATH, buildDir, nullptr), 0u);
  const std::string beside = std::string(buildDir) + "\\beside";
  const std::string full = beside + "\\register_needs_dep.dll";
  ASSERT_NE(GetFileAttributesA(full.c_str()), INVALID_FILE_ATTRIBUTES) << full;
  // The third row expects a failed load because the dependency is out of reach; that means
  // something only if the file really exists.
  ASSERT_NE(GetFileAttributesA((beside + "\\register_dependency.dll").c_str()),
            INVALID_FILE_ATTRIBUTES);

  char previous[MAX_PATH];
  ASSERT_NE(GetCurrentDirectoryA(MAX_PATH, previous), 0u);
  // In the third row the module is found from the build folder, but its dependency is looked for
  // there and not in "beside", so the load fails with 1 and no call. The fourth row makes "beside"
  // the current directory, so both are found.
  const struct {
    const char* name;
    const char* call;
    std::string currentDir;
    std::string path;
    int result;
    size_t calls;
  } cases[] = {
      {"full path, current directory elsewhere", "RegisterDll16", scratch.path(), full, 0, 1},
      {"full path, current directory elsewhere", "RegisterDll32", scratch.path(), full, 0, 1},
      {"relative path, current directory elsewhere", "RegisterDll16", buildDir,
       "beside\\register_needs_dep.dll", 1, 0},
      {"relative path, current directory holding the dependency", "RegisterDll16", beside,
       ".\\register_needs_dep.dll", 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.call) + ", " + c.name);
    CallCounter counter(scratch / "calls");
    // The current directory belongs to the whole process, so it is changed only around the call.
    ASSERT_TRUE(SetCurrentDirectoryA(c.currentDir.c_str())) << c.currentDir;
    auto call = Export<PFN_RegisterDll16>(dll_, c.call);
    EXPECT_EQ(call(c.path.c_str()), c.result);
    // Restored before the checks and before scratch goes out of scope, as Windows won't remove a
    // directory that is a process's current one.
    SetCurrentDirectoryA(previous);
    EXPECT_EQ(counter.calls(), c.calls);
    EXPECT_EQ(GetModuleHandleA("register_needs_dep.dll"), nullptr);
    // A dependency left loaded would satisfy the next row from memory and hide a failed search.
    EXPECT_EQ(GetModuleHandleA("register_dependency.dll"), nullptr);
  }
}

TEST_F(RegisterDllTest, NullPathGives1) {
  // MAKEINTRESOURCEA passes the ordinal in place of a name pointer, so this also pins the numbers
  // 10 and 11. A null path must give the same 1 as a file that can't be loaded.
  for (unsigned ordinal : {10u, 11u}) {
    auto call =
        reinterpret_cast<PFN_RegisterDll16>(GetProcAddress(dll_, MAKEINTRESOURCEA(ordinal)));
    ASSERT_NE(call, nullptr) << "ordinal " << ordinal;
    EXPECT_EQ(call(nullptr), 1) << "ordinal " << ordinal;
  }
}

}  // namespace
