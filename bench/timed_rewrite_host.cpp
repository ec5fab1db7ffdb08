// Times SearchReplaceFileLine through a given setupaid.dll, on a fresh copy
// of a file each time, optionally while another process holds the copy.
// usage: timed_rewrite_host [--wide] DLL SOURCE REPEATS LINEKEY LINECONDITION
//                           LINECONDITIONMODE NEWLINE [SHARE HOLD_MS]
// --wide calls SearchReplaceFileLineW, with the arguments in UTF-16.
// NEWLINE gets an LF added. Prints the median, least and most milliseconds of
// the calls, and whether the last call left the copy's modification time as
// the copy had it. The holder is file_holder.exe from the tests, found beside
// this program.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "exports/setupaid.h"

namespace {

double NowMs() {
  LARGE_INTEGER frequency, now;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&now);
  return now.QuadPart * 1000.0 / frequency.QuadPart;
}

std::string Beside(const char* name) {
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string self(path, n);
  return self.substr(0, self.find_last_of("\\/") + 1) + name;
}

// Starts file_holder on path and returns once it holds the file.
bool StartHold(const std::string& path, const char* share, const char* holdMs,
               PROCESS_INFORMATION* holder) {
  const std::string event = "timed-rewrite-host-" + std::to_string(GetCurrentProcessId());
  HANDLE held = CreateEventA(nullptr, FALSE, FALSE, event.c_str());
  std::string line = "\"" + Beside("file_holder.exe") + "\" \"" + path + "\" " + share + " " +
                     holdMs + " " + event;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  const bool started = CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr,
                                      nullptr, &startup, holder) &&
                       WaitForSingleObject(held, 30000) == WAIT_OBJECT_0;
  CloseHandle(held);
  return started;
}

// The file's last write time, or zero.
ULONGLONG WriteTime(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return 0;
  return (static_cast<ULONGLONG>(data.ftLastWriteTime.dwHighDateTime) << 32) |
         data.ftLastWriteTime.dwLowDateTime;
}

}  // namespace

std::wstring Wide(const std::string& text) {
  std::wstring wide(text.size() + 1, L'\0');
  const int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, &wide[0],
                                    static_cast<int>(wide.size()));
  wide.resize(n > 0 ? n - 1 : 0);
  return wide;
}

int main(int argc, char** argv) {
  const bool wide = argc > 1 && std::string(argv[1]) == "--wide";
  if (wide) {
    --argc;
    ++argv;
  }
  if (argc != 8 && argc != 10) {
    std::fprintf(stderr,
                 "usage: timed_rewrite_host [--wide] DLL SOURCE REPEATS LINEKEY LINECONDITION "
                 "LINECONDITIONMODE NEWLINE [SHARE HOLD_MS]\n");
    return 2;
  }
  HMODULE module = LoadLibraryA(argv[1]);
  auto call = module ? reinterpret_cast<PFN_SearchReplaceFileLine>(
                           GetProcAddress(module, "SearchReplaceFileLine"))
                     : nullptr;
  auto callW = module ? reinterpret_cast<PFN_SearchReplaceFileLineW>(
                            GetProcAddress(module, "SearchReplaceFileLineW"))
                      : nullptr;
  if (!call || (wide && !callW)) {
    std::fprintf(stderr, "timed_rewrite_host: cannot load %s\n", argv[1]);
    return 2;
  }
  const std::string work = std::string(argv[2]) + ".work";
  const int repeats = std::atoi(argv[3]);
  const std::string newLine = std::string(argv[7]) + "\n";
  std::vector<double> times;
  bool kept = false;
  for (int i = 0; i < repeats; ++i) {
    if (!CopyFileA(argv[2], work.c_str(), FALSE)) return 3;
    // Back an hour, so that a rewrite shows in the time.
    const ULONGLONG before = WriteTime(work) - 36000000000ull;
    {
      HANDLE file = CreateFileA(work.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0,
                                nullptr);
      const FILETIME earlier{static_cast<DWORD>(before), static_cast<DWORD>(before >> 32)};
      SetFileTime(file, nullptr, nullptr, &earlier);
      CloseHandle(file);
    }
    PROCESS_INFORMATION holder{};
    if (argc == 10 && !StartHold(work, argv[8], argv[9], &holder)) return 4;
    std::string condition = argv[5], conditionMode = argv[6];
    char empty[2][1] = {{0}, {0}};
    // The wide arguments are made before the clock starts, as a Unicode
    // caller has them.
    const std::wstring workW = Wide(work), keyW = Wide(argv[4]), newLineW = Wide(newLine);
    std::wstring conditionW = Wide(condition), conditionModeW = Wide(conditionMode);
    wchar_t emptyW[2][1] = {{0}, {0}};
    const double start = NowMs();
    if (wide) {
      callW(workW.c_str(), keyW.c_str(), &conditionW[0], &conditionModeW[0], emptyW[0], emptyW[1],
            newLineW.c_str());
    } else {
      call(work.c_str(), argv[4], &condition[0], &conditionMode[0], empty[0], empty[1],
           newLine.c_str());
    }
    times.push_back(NowMs() - start);
    kept = WriteTime(work) == before;
    if (holder.hProcess) {
      WaitForSingleObject(holder.hProcess, INFINITE);
      CloseHandle(holder.hThread);
      CloseHandle(holder.hProcess);
    }
  }
  DeleteFileA(work.c_str());
  std::sort(times.begin(), times.end());
  std::printf("median_ms=%.2f min_ms=%.2f max_ms=%.2f untouched=%d\n", times[times.size() / 2],
              times.front(), times.back(), kept ? 1 : 0);
  FreeLibrary(module);
  return 0;
}
