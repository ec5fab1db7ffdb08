// The opt-in trace: when the environment variable SETUPAID_LOG names a file,
// every export appends what it did to it, one line per event, in UTF-8; when
// it is "debugger", the lines go to OutputDebugStringW. Unset or empty, a
// call reads the variable once and does nothing else. The trace never
// changes a result or GetLastError(): a target that cannot be opened or
// written is skipped.
//
// A line: "2026-12-25T18:01:02.345Z pid=12 tid=34 SOURCE: EVENT...", SOURCE
// the export's name. Appends from any number of threads and processes are
// serialised by a named mutex of the trace file, so no line is split, mixed
// or lost. The file stops growing at kTraceFileCap, after a line that says
// so.
#ifndef SETUPAID_TRACE_H
#define SETUPAID_TRACE_H

#include <windows.h>

namespace setupaid {

constexpr unsigned long long kTraceFileCap = 16ull << 20;

// Formats one event line from source (an export's or an installer action's
// name) and event (ASCII or UTF-8, one line's text), and appends it to the
// trace that SETUPAID_LOG names now; does nothing when it is unset or empty.
// For callers outside an export, such as installer engine actions.
void TraceLine(const char* source, const char* event) noexcept;

struct TraceState;

// The trace of one export's call, from its start to its end. `arguments`
// names each argument after it, a letter and a name each, separated by spaces:
// "p:filePath t:lineKey k:rootKey". p and t are ANSI (a path, shown whole,
// and a text, cut at 80 characters), P and T their UTF-16 forms, k a
// registry root key; arguments are passed as pointers (or HKEY).
class TraceCall {
 public:
  TraceCall(const char* exportName, const char* arguments, ...) noexcept;
  ~TraceCall();
  TraceCall(const TraceCall&) = delete;
  TraceCall& operator=(const TraceCall&) = delete;

  // Traces the result and the call's duration, and gives the result back.
  long Result(long value) noexcept;
  int Result(int value) noexcept { return static_cast<int>(Result(static_cast<long>(value))); }
  // The same for a call that has no result.
  void Done() noexcept;

 private:
  TraceState* state_ = nullptr;
};

// One event line of the call this thread is tracing now, appended when it
// goes out of scope; nothing at all when no call of this thread is traced.
class TraceEvent {
 public:
  explicit TraceEvent(const char* what) noexcept;
  ~TraceEvent();
  TraceEvent(const TraceEvent&) = delete;
  TraceEvent& operator=(const TraceEvent&) = delete;

  explicit operator bool() const noexcept { return state_ != nullptr; }
  TraceEvent& Word(const char* word) noexcept;
  TraceEvent& Path(const char* name, const wchar_t* path) noexcept;  // whole
  TraceEvent& Path(const char* name, const char* path) noexcept;     // ANSI file code page
  TraceEvent& Text(const char* name, const wchar_t* text) noexcept;  // cut
  TraceEvent& Text(const char* name, const char* text) noexcept;     // ANSI code page, cut
  TraceEvent& Number(const char* name, long long value) noexcept;
  TraceEvent& Hex(const char* name, unsigned long long value) noexcept;
  // error=N (the Win32 code in decimal)
  TraceEvent& Error(DWORD error) noexcept { return Number("error", static_cast<long long>(error)); }
  TraceEvent& Ms(const char* name, unsigned long long milliseconds) noexcept;
  // The file that module was loaded from.
  TraceEvent& Module(const char* name, HMODULE module) noexcept;

 private:
  TraceState* state_ = nullptr;
  DWORD savedError_ = 0;
};

// The call this thread traces now, to be lent to a worker thread that acts
// for it; null when this thread traces none.
TraceState* TracedCall() noexcept;

// While it lives, the lines this thread traces belong to `call`, the traced
// call of a thread that waits for this one to end and traces nothing
// meanwhile; nothing changes when call is null.
class TraceOnBehalf {
 public:
  explicit TraceOnBehalf(TraceState* call) noexcept;
  ~TraceOnBehalf();
  TraceOnBehalf(const TraceOnBehalf&) = delete;
  TraceOnBehalf& operator=(const TraceOnBehalf&) = delete;

 private:
  TraceState* call_ = nullptr;
  TraceState* outer_ = nullptr;
};

// The file layer's hooks; each costs one load of a counter while no call is
// traced. A busy file's retry, with its error and pause:
void TraceRetry(DWORD error, unsigned pauseMs) noexcept;
// The retries' end when the budget (of budgetMs) is spent; returns error.
DWORD TraceBudgetSpent(DWORD error, unsigned budgetMs) noexcept;
// WaitForSingleObject on the edit lock's mutex, tracing a wait for another
// editor and how it ended.
DWORD TracedLockWait(HANDLE mutex, DWORD timeoutMs) noexcept;

}  // namespace setupaid

#endif  // SETUPAID_TRACE_H
