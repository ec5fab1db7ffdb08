// Shared helpers for the tests that run the real DLL under Wine.
#ifndef SETUPAID_TEST_H
#define SETUPAID_TEST_H

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exports/owners.h"

namespace setupaid_test {

// Directory of the running test program, with a trailing backslash. The DLL,
// the host tool and the fixtures are built there.
std::string BinDir();

#ifdef SETUPAID_OTHER_WIDTH_BUILD
// bin\ of the other width's build beside this one (SETUPAID_OTHER_WIDTH_BUILD,
// relative to this build), with a trailing backslash.
std::string OtherWidthBinDir();
#endif

// The spawn_exit.exe that the tests starting a program hundreds of times
// run. Under Wine, a 64-bit program's start fails now and then (error 1359,
// about once in two thousand starts, which leaks three handles and 3 MB in
// the starting process); a 32-bit program's start never did. So a 64-bit
// test takes the 32-bit build's copy when there is one beside it: what the
// call leaks or keeps does not depend on the width of the program it starts.
std::string RepeatedStartProgram();

// Loads the setupaid.dll beside the test program; fails the test if it can't.
HMODULE LoadSetupaid();

// An export by name, cast to the typedef from exports/setupaid.h.
template <typename Fn>
Fn Export(HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(GetProcAddress(module, name));
}

// A monotonic clock in milliseconds, for timings.
double NowMs();

// Handles the process holds, counted from the system's handle table.
// (GetProcessHandleCount answers 0 under Wine.) Returns -1 on failure.
// Reading the table while other processes come and go can crash Wine's
// server, so a test that calls this runs alone (tests/CMakeLists.txt).
long ProcessHandleCount();

// Committed private memory of the process, from its address space.
size_t ProcessPrivateBytes();

// A fresh directory for one test, removed with everything in it at the end.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }  // with trailing backslash
  std::string operator/(const std::string& name) const { return path_ + name; }

 private:
  std::string path_;
};

// The path for the wide file functions: converted from the ANSI code page, and
// in the \\?\ form when it is absolute and longer than MAX_PATH.
std::wstring WideForm(const std::string& path);

// The edit lock's documented name for the file that path names now:
// "Global\setupaid-edit-" and the 64-bit file index, high and low halves,
// in upper-case hex.
std::wstring LockName(const std::string& path);

// Removes a file or directory tree, clearing attributes that would stop it;
// it may hold paths longer than MAX_PATH.
void RemoveTree(const std::string& path);

// The names in dir (which ends with a backslash), "." and ".." left out; the
// path may be longer than MAX_PATH.
std::vector<std::string> DirectoryEntries(const std::string& dir);

// The file's bytes; a failed read fails the test and gives what was read.
std::string ReadAll(const std::string& path);

// Copies a build of the stand-in kvstore32.dll ("kvstore", "kvstore-lacking")
// into dir (which ends with a backslash): every DLL of that build, since the
// stand-in needs the libraries beside it. Fails the test if it can't.
::testing::AssertionResult InstallKvStore(const std::string& dir, const char* build = "kvstore");

// Whole-file reads and writes; paths may be longer than MAX_PATH.
bool ReadFileBytes(const std::string& path, std::string* bytes);
bool WriteFileBytes(const std::string& path, const std::string& bytes);

// The same for wide paths, which reach the wide file functions as they
// stand: names in any script, for the W forms.
bool ReadFileBytes(const std::wstring& path, std::string* bytes);
bool WriteFileBytes(const std::wstring& path, const std::string& bytes);
std::string ReadAll(const std::wstring& path);
std::vector<std::wstring> DirectoryEntries(const std::wstring& dir);  // dir ends with a backslash
::testing::AssertionResult InstallKvStore(const std::wstring& dir, const char* build = "kvstore");

struct ChildResult {
  DWORD exitCode = 0xdeadbeef;
  std::string output;  // standard output and standard error together
};

// Runs a command line to its end (at most timeoutMs) and collects its output.
ChildResult RunChild(const std::string& commandLine, DWORD timeoutMs = 120000);

// Runs setupaid-call.exe from the test directory with the given arguments,
// each quoted for the command line.
ChildResult RunTool(const std::initializer_list<std::string>& args);

// The same through CreateProcessW, the arguments in UTF-16 (for the W forms).
ChildResult RunChild(const std::wstring& commandLine, DWORD timeoutMs = 120000);
ChildResult RunToolW(const std::initializer_list<std::wstring>& args);

// Quotes one argument for a Windows command line.
std::string QuoteArg(const std::string& arg);
std::wstring QuoteArg(const std::wstring& arg);

// A named event, unique to this process, that fixture programs set or wait
// for by name.
struct NamedEvent {
  explicit NamedEvent(bool manualReset = false);
  std::string name;
  setupaid::UniqueHandle handle;
};

// Starts a command line without waiting for it.
bool StartProcess(const std::string& commandLine, setupaid::UniqueProcessInformation* child);

// Waits for the process to end (terminating it after timeoutMs) and returns
// its exit code.
DWORD WaitForExit(const setupaid::UniqueProcessInformation& child, DWORD timeoutMs = 60000);

// Starts tests/fixtures/file_holder, which opens path for reading with the
// share mode and keeps it for holdMs, as a scanner would; returns once it
// holds the file.
::testing::AssertionResult StartHold(const std::string& path, DWORD share, DWORD holdMs,
                                     setupaid::UniqueProcessInformation* holder);

// Whether name is one of the edit's temporary files for the file `of`:
// "~sa", 16 hex digits, '-', of, ".tmp".
bool IsTemporaryName(const std::string& name, const std::string& of);

// The Unix path of a path under Wine (wine_get_unix_file_name); empty when
// it has none.
std::string UnixPath(const std::string& path);

// Runs a command of the Unix shell under Wine (/bin/sh -c), to its end, for
// what a test must do on the Unix side: chown, links, renames. Returns
// whether its exit status was 0.
bool RunUnix(const std::string& command);

// The command-line form of a Unix path or text for RunUnix: single-quoted.
std::string ShellQuote(const std::string& text);

}  // namespace setupaid_test

#endif  // SETUPAID_TEST_H
