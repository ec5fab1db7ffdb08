// Times SearchReplaceFileLine through a given setupaid.dll, on a fresh copy
// of a file each time, optionally while another process holds the copy.
// usage: busy_machine_host DLL SOURCE LINEKEY NEWLINE REPEATS [SHARE HOLD_MS]
// Prints the median, least and most milliseconds of the calls. The holder is
// file_holder.exe from the tests, found beside this program.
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
  const std::string event = "busy-machine-host-" + std::to_string(GetCurrentProcessId());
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6 && argc != 8) {
    std::fprintf(stderr,
                 "usage: busy_machine_host DLL SOURCE LINEKEY NEWLINE REPEATS [SHARE HOLD_MS]\n");
    return 2;
  }
  HMODULE module = LoadLibraryA(argv[1]);
  auto call = module ? reinterpret_cast<PFN_SearchReplaceFileLine>(
                           GetProcAddress(module, "SearchReplaceFileLine"))
                     : nullptr;
  if (!call) {
    std::fprintf(stderr, "busy_machine_host: cannot load %s\n", argv[1]);
    return 2;
  }
  const std::string work = std::string(argv[2]) + ".work";
  const std::string newLine = std::string(argv[4]) + "\n";
  const int repeats = std::atoi(argv[5]);
  std::vector<double> times;
  for (int i = 0; i < repeats; ++i) {
    if (!CopyFileA(argv[2], work.c_str(), FALSE)) return 3;
    PROCESS_INFORMATION holder{};
    if (argc == 8 && !StartHold(work, argv[6], argv[7], &holder)) return 4;
    char empty[4][1] = {{0}, {0}, {0}, {0}};
    const double start = NowMs();
    call(work.c_str(), argv[3], empty[0], empty[1], empty[2], empty[3], newLine.c_str());
    times.push_back(NowMs() - start);
    if (holder.hProcess) {
      WaitForSingleObject(holder.hProcess, INFINITE);
      CloseHandle(holder.hThread);
      CloseHandle(holder.hProcess);
    }
  }
  DeleteFileA(work.c_str());
  std::sort(times.begin(), times.end());
  std::printf("median_ms=%.2f min_ms=%.2f max_ms=%.2f\n", times[times.size() / 2], times.front(),
              times.back());
  FreeLibrary(module);
  return 0;
}
