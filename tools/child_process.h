// Finding a child process by its program's name, for the probe and the
// benchmarks that watch a program another process started.
#ifndef SETUPAID_CHILD_PROCESS_H
#define SETUPAID_CHILD_PROCESS_H

#include <windows.h>
#include <tlhelp32.h>

// The child of `parent` that runs `exe` (its file name, in any case),
// opened for waiting, once it appears within patienceMs; null otherwise.
inline HANDLE AwaitChild(DWORD parent, const char* exe, DWORD patienceMs) {
  const ULONGLONG giveUp = GetTickCount64() + patienceMs;
  while (GetTickCount64() < giveUp) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry;
    DWORD child = 0;
    for (BOOL more = Process32First(snapshot, &entry); more;
         more = Process32Next(snapshot, &entry)) {
      if (entry.th32ParentProcessID == parent && lstrcmpiA(entry.szExeFile, exe) == 0) {
        child = entry.th32ProcessID;
      }
    }
    CloseHandle(snapshot);
    if (child) return OpenProcess(SYNCHRONIZE, FALSE, child);
    Sleep(1);
  }
  return nullptr;
}

#endif  // SETUPAID_CHILD_PROCESS_H
