#include "uithread/serving_wait.h"

#include "exports/owners.h"
#include "trace/trace.h"

namespace setupaid {
namespace {

// More visible top-level windows than this on one thread stay enabled.
constexpr int kMostWindows = 64;

// The windows a wait disabled, and the focus it found.
struct DisabledWindows {
  HWND windows[kMostWindows];
  int count = 0;
  HWND focus = nullptr;

  bool Holds(HWND window) const {
    const HWND root = window ? GetAncestor(window, GA_ROOT) : nullptr;
    for (int i = 0; root && i < count; ++i) {
      if (windows[i] == root) return true;
    }
    return false;
  }
};

BOOL CALLBACK FindShown(HWND window, LPARAM found) {
  if (!IsWindowVisible(window)) return TRUE;
  *reinterpret_cast<bool*>(found) = true;
  return FALSE;
}

bool ThreadShowsWindow() {
  bool found = false;
  EnumThreadWindows(GetCurrentThreadId(), FindShown, reinterpret_cast<LPARAM>(&found));
  return found;
}

BOOL CALLBACK AddEnabled(HWND window, LPARAM context) {
  DisabledWindows& disabled = *reinterpret_cast<DisabledWindows*>(context);
  if (disabled.count == kMostWindows) return FALSE;
  if (IsWindowVisible(window) && IsWindowEnabled(window))
    disabled.windows[disabled.count++] = window;
  return TRUE;
}

// Only the windows a user can reach are disabled; those a call inside this
// wait finds disabled already stay its outer call's to enable.
void DisableThreadWindows(DisabledWindows* disabled) {
  disabled->focus = GetFocus();
  EnumThreadWindows(GetCurrentThreadId(), AddEnabled, reinterpret_cast<LPARAM>(disabled));
  for (int i = 0; i < disabled->count; ++i) EnableWindow(disabled->windows[i], FALSE);
}

void EnableAgain(const DisabledWindows& disabled) {
  for (int i = disabled.count; i-- > 0;) {
    if (IsWindow(disabled.windows[i])) EnableWindow(disabled.windows[i], TRUE);
  }
  // Disabling the focused control's window took the focus from it.
  if (disabled.focus && IsWindow(disabled.focus) && GetFocus() != disabled.focus) {
    SetFocus(disabled.focus);
  }
}

// Keys and clicks: the system sends none to a disabled window, but those
// queued before it was disabled would still reach its controls.
bool IsUserInput(UINT message) {
  return message == WM_KEYDOWN || message == WM_KEYUP || message == WM_SYSKEYDOWN ||
         message == WM_SYSKEYUP || (message >= WM_MOUSEFIRST && message <= WM_MOUSELAST) ||
         (message >= WM_NCMOUSEMOVE && message <= WM_NCXBUTTONDBLCLK);
}

BOOL Peek(MessageUnits units, MSG* message) {
  return units == MessageUnits::kWide ? PeekMessageW(message, nullptr, 0, 0, PM_REMOVE)
                                      : PeekMessageA(message, nullptr, 0, 0, PM_REMOVE);
}

// Takes, translates and dispatches every queued message of the calling
// thread but the input for the disabled windows. A WM_QUIT among them is
// dispatched like the rest but remembered, so that the host's own loop can
// still see it once the wait is over.
void ServeQueue(MessageUnits units, const DisabledWindows& disabled, bool* quitTaken,
                int* quitCode) {
  MSG message;
  while (Peek(units, &message)) {
    if (message.message == WM_QUIT) {
      *quitTaken = true;
      *quitCode = static_cast<int>(message.wParam);
    } else if (IsUserInput(message.message) && disabled.Holds(message.hwnd)) {
      continue;
    }
    TranslateMessage(&message);
    if (units == MessageUnits::kWide) {
      DispatchMessageW(&message);
    } else {
      DispatchMessageA(&message);
    }
  }
}

// A call run on a worker for the thread that waits for it.
struct WorkerCall {
  void (*work)(void*);
  void* context;
  HANDLE token;        // the caller's thread token, or null
  TraceState* traced;  // the caller's traced call, or null
  bool ran;
};

DWORD WINAPI RunForCaller(void* parameter) {
  WorkerCall& call = *static_cast<WorkerCall*>(parameter);
  // Without the caller's token the worker would act with the process's.
  if (call.token && !SetThreadToken(nullptr, call.token)) return GetLastError();
  {
    TraceOnBehalf lent(call.traced);
    if (call.token) TraceEvent("the worker acts with the caller's thread token");
    call.work(call.context);
  }
  call.ran = true;
  return ERROR_SUCCESS;
}

}  // namespace

void WaitServingWindows(HANDLE object, MessageUnits units) noexcept {
  DisabledWindows disabled;
  DisableThreadWindows(&disabled);
  bool quitTaken = false;
  int quitCode = 0;
  // Handles are tested before input, so an object signalled wins over a
  // waiting message. Input already queued wakes the wait at once
  // (MWMO_INPUTAVAILABLE), not only input that arrives later. A wait that
  // fails would fail again, so it ends this one too.
  while (MsgWaitForMultipleObjectsEx(1, &object, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE) ==
         WAIT_OBJECT_0 + 1) {
    ServeQueue(units, disabled, &quitTaken, &quitCode);
  }
  EnableAgain(disabled);
  if (quitTaken) PostQuitMessage(quitCode);
}

void RunServingWindows(void (*work)(void*), void* context, MessageUnits units) noexcept {
  if (!ThreadShowsWindow()) {
    work(context);
    return;
  }
  UniqueHandle token;
  HANDLE opened = nullptr;
  if (OpenThreadToken(GetCurrentThread(), TOKEN_IMPERSONATE, TRUE, &opened)) {
    *token.put() = opened;
  } else if (const DWORD error = GetLastError(); error != ERROR_NO_TOKEN) {
    TraceEvent("runs inline: the thread's token cannot be lent").Error(error);
    work(context);
    return;
  }
  WorkerCall call{work, context, token.get(), TracedCall(), false};
  // This thread traces nothing more until the worker has ended: the call's
  // lines are the worker's then.
  TraceEvent("runs on a worker thread while this thread serves its windows");
  UniqueHandle thread(CreateThread(nullptr, 0, RunForCaller, &call, 0, nullptr));
  if (!thread) {
    const DWORD error = GetLastError();
    TraceEvent("runs inline: no worker thread").Error(error);
    work(context);
    return;
  }
  WaitServingWindows(thread.get(), units);
  // The worker uses this frame until it ends, whatever the wait said.
  WaitForSingleObject(thread.get(), INFINITE);
  if (!call.ran) {
    DWORD error = ERROR_SUCCESS;
    GetExitCodeThread(thread.get(), &error);
    TraceEvent("runs inline: the worker could not take the thread's token").Error(error);
    work(context);
  }
}

}  // namespace setupaid
