#include "exports/owners.h"
#include "exports/setupaid.h"
#include "trace/trace.h"
#include "uithread/serving_wait.h"

namespace setupaid {
namespace {

static_assert(sizeof(STARTUPINFOA) == (sizeof(void*) == 4 ? 68 : 104),
              "the startup record goes out with cb 68, or 104 in a 64-bit build");

// The ANSI and the wide system calls, by the caller's character type.
BOOL Start(char* commandLine, PROCESS_INFORMATION* process) {
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  return CreateProcessA(nullptr, commandLine, nullptr, nullptr, TRUE, DETACHED_PROCESS, nullptr,
                        nullptr, &startup, process);
}
BOOL Start(wchar_t* commandLine, PROCESS_INFORMATION* process) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  return CreateProcessW(nullptr, commandLine, nullptr, nullptr, TRUE, DETACHED_PROCESS, nullptr,
                        nullptr, &startup, process);
}
// Starts commandLine (ANSI or wide) and serves the thread's messages, its
// windows disabled, until the program ends. Returns 1 once it has ended, 0 when it could not be
// started.
template <typename Unit>
int SpawnAndWait(Unit* commandLine) {
  UniqueProcessInformation process;
  if (!Start(commandLine, &process.info)) {
    TraceEvent("not started").Error(GetLastError());
    return 0;
  }
  TraceEvent("started").Number("processId", process.info.dwProcessId);
  const ULONGLONG started = GetTickCount64();
  WaitServingWindows(process.info.hProcess, UnitsOf<Unit>());
  // Here the program has ended or the wait failed (an unusable handle).
  TraceEvent ended("ended");
  DWORD exitCode = 0;
  if (ended && GetExitCodeProcess(process.info.hProcess, &exitCode)) {
    ended.Number("exitCode", exitCode).Ms("waited", GetTickCount64() - started);
  }
  return 1;
}

}  // namespace
}  // namespace setupaid

extern "C" int __stdcall WinSpawn(char* commandLine) noexcept {
  setupaid::TraceCall trace("WinSpawn", "p:commandLine", commandLine);
  return trace.Result(commandLine ? setupaid::SpawnAndWait(commandLine) : 0);
}

extern "C" int __stdcall WinSpawnW(wchar_t* commandLine) noexcept {
  setupaid::TraceCall trace("WinSpawnW", "P:commandLine", commandLine);
  return trace.Result(commandLine ? setupaid::SpawnAndWait(commandLine) : 0);
}
