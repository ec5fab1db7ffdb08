// Calls SearchReplaceFileLine once through the DLL and reports the time of
// the call and the host's peak private bytes.
// usage: search_replace_host FILE LINEKEY NEWLINE   (NEWLINE gets an LF added)
#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <string>

#include "exports/setupaid.h"

namespace {

size_t PeakPrivateBytes(size_t* now) {
  PROCESS_MEMORY_COUNTERS_EX counters{};
  counters.cb = sizeof counters;
  GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                       sizeof counters);
  *now = counters.PrivateUsage;
  // Wine reports no private bytes; its peak working set stands in there.
  return counters.PeakPagefileUsage > counters.PeakWorkingSetSize ? counters.PeakPagefileUsage
                                                                  : counters.PeakWorkingSetSize;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: search_replace_host FILE LINEKEY NEWLINE\n");
    return 2;
  }
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string dll(path, n);
  dll = dll.substr(0, dll.find_last_of("\\/") + 1) + "setupaid.dll";
  HMODULE module = LoadLibraryA(dll.c_str());
  auto call = module ? reinterpret_cast<PFN_SearchReplaceFileLine>(
                           GetProcAddress(module, "SearchReplaceFileLine"))
                     : nullptr;
  if (!call) {
    std::fprintf(stderr, "search_replace_host: cannot load %s\n", dll.c_str());
    return 2;
  }
  const std::string newLine = std::string(argv[3]) + "\n";
  char empty[4][1] = {{0}, {0}, {0}, {0}};
  size_t before = 0, after = 0;
  PeakPrivateBytes(&before);
  LARGE_INTEGER frequency, start, stop;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  call(argv[1], argv[2], empty[0], empty[1], empty[2], empty[3], newLine.c_str());
  QueryPerformanceCounter(&stop);
  const size_t peak = PeakPrivateBytes(&after);
  std::printf("call_ms=%.1f peak_private_kb=%lu before_kb=%lu\n",
              (stop.QuadPart - start.QuadPart) * 1000.0 / frequency.QuadPart,
              static_cast<unsigned long>(peak / 1024), static_cast<unsigned long>(before / 1024));
  FreeLibrary(module);
  return 0;
}
