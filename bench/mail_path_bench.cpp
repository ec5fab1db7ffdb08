// GetMailPath on a prefs.js of about 1 MB with "mail.directory" on its first
// or its last line, and fileexist and direxist on a directory of 5,000
// system files (which fileexist walks to the end). Prints the mean time per
// call and the private bytes the process gained over all calls.
#include <windows.h>

#include <cstdio>
#include <string>

#include "exports/setupaid.h"
#include "support/setupaid_test.h"

using namespace setupaid_test;

namespace {

// The first call runs outside the measurement, so one-time work such as first-use allocations
// enters neither the mean nor the byte baseline. Growth that remains after many calls therefore
// points to memory kept per call.
template <typename Call>
void Measure(const char* what, int calls, Call call) {
  call();
  const size_t bytes = ProcessPrivateBytes();
  const double start = NowMs();
  for (int i = 0; i < calls; ++i) call();
  const double perCall = (NowMs() - start) / calls;
  // The difference is kept signed so that a process that gave memory back prints a negative
  // figure; the format's plus flag shows the sign either way.
  const long long grown = static_cast<long long>(ProcessPrivateBytes()) - bytes;
  std::printf("%-46s %9.3f ms/call  private bytes %+lld over %d calls\n", what, perCall, grown,
              calls);
}

}  // namespace

int main() {
  HMODULE dll = LoadLibraryA((BinDir() + "setupaid.dll").c_str());
  auto getMailPath = reinterpret_cast<PFN_GetMailPath>(GetProcAddress(dll, "GetMailPath"));
  auto fileexist = reinterpret_cast<PFN_fileexist>(GetProcAddress(dll, "fileexist"));
  auto direxist = reinterpret_cast<PFN_direxist>(GetProcAddress(dll, "direxist"));
  if (!getMailPath || !fileexist || !direxist) return 1;

  // The process id keeps runs that overlap from sharing a directory, and the removal clears what
  // an earlier process with the same id may have left.
  const std::string dir = BinDir() + "mail_path_bench." + std::to_string(GetCurrentProcessId());
  RemoveTree(dir);
  CreateDirectoryA(dir.c_str(), nullptr);
  // In the file each backslash of the path is doubled, as C:\\Mail\\Box; the check after the
  // measurements expects single ones, C:\Mail\Box.
  const std::string mention = "user_pref(\"mail.directory\", \"C:\\\\Mail\\\\Box\");\r\n";
  std::string filler;
  // Whole lines are added until the size reaches 1,000,000 bytes, so the text overshoots by less
  // than one line.
  for (int i = 0; filler.size() < 1000000; ++i) {
    filler += "user_pref(\"pref.number." + std::to_string(i) + "\", \"some value here\");\r\n";
  }
  const std::string first = dir + "\\first.js", last = dir + "\\last.js";
  WriteFileBytes(first, mention + filler);
  WriteFileBytes(last, filler + mention);
  char value[4096];
  Measure("GetMailPath, mention on the first line", 2000,
          [&] { getMailPath(first.c_str(), value); });
  Measure("GetMailPath, mention after 1 MB", 50, [&] { getMailPath(last.c_str(), value); });
  if (std::string(value) != "C:\\Mail\\Box") return 1;

  const std::string files = dir + "\\system";
  CreateDirectoryA(files.c_str(), nullptr);
  for (int i = 0; i < 5000; ++i) {
    const std::string path = files + "\\f" + std::to_string(i) + ".txt";
    WriteFileBytes(path, "x");
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_SYSTEM);
  }
  const std::string all = files + "\\*.*", one = files + "\\f4999.txt";
  // Fifty calls over 5,000 entries already make 250,000 entries visited, hence far fewer calls
  // than for one exact name.
  Measure("fileexist, 5,000 system files, none counts", 50, [&] { fileexist(all.c_str()); });
  Measure("fileexist, one exact name", 2000, [&] { fileexist(one.c_str()); });
  // The name is that of a file, so this times direxist on a path that exists but is no directory.
  Measure("direxist, one exact name", 2000, [&] { direxist(one.c_str()); });

  RemoveTree(dir);
  FreeLibrary(dll);
  return 0;
}
