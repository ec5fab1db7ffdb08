#include "exports/owners.h"
#include "exports/setupaid.h"
#include "trace/trace.h"

namespace setupaid {
namespace {

static_assert(sizeof(STARTUPINFOA) == (sizeof(void*) == 4 ? 68 : 104),
              "the startup record goes out with cb 68, or 104 in a 64-bit build");

// The ANSI and the wide system calls, by the caller's character type. A
// Unicode caller's windows get their messages unconverted.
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
BOOL Peek(char, MSG* message) { return PeekMessageA(message, nullptr, 0, 0, PM_REMOVE); }
BOOL Peek(wchar_t, MSG* message) { return PeekMessageW(message, nullptr, 0, 0, PM_REMOVE); }
void Dispatch(char, const MSG* message) { DispatchMessageA(message); }
void Dispatch(wchar_t, const MSG* message) { DispatchMessageW(message); }

// Takes, translates and dispatches every queued message of the calling
// thread. A WM_QUIT among them is dispatched like the rest but remembered,
// so that the host's own loop can still see it once the wait is over.
template <typename Unit>
void ServeQueue(bool* quitTaken, int* quitCode) {
  MSG message;
  while (Peek(Unit(), &message)) {
    if (message.message == WM_QUIT) {
      *quitTaken = true;
      *quitCode = static_cast<int>(message.wParam);
    }
    TranslateMessage(&message);
    Dispatch(Unit(), &message);
  }
}

// Starts commandLine (ANSI or wide) and serves the thread's messages until
// the program ends. Returns 1 once it has ended, 0 when it could not be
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
  bool quitTaken = false;
  int quitCode = 0;
  // Handles are tested before input, so a program that has ended wins over
  // a waiting message. Input already queued wakes the wait at once
  // (MWMO_INPUTAVAILABLE), not only input that arrives later.
  while (MsgWaitForMultipleObjectsEx(1, &process.info.hProcess, INFINITE, QS_ALLINPUT,
                                     MWMO_INPUTAVAILABLE) == WAIT_OBJECT_0 + 1) {
    ServeQueue<Unit>(&quitTaken, &quitCode);
  }
  // Here the program has ended or the wait failed (an unusable handle); a
  // failed wait would fail again, so it ends the call too.
  if (quitTaken) PostQuitMessage(quitCode);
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
