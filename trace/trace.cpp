// The trace's Win32 side: the variable, the clock, the append under the
// trace file's lock, the debugger and the cap. The lines are made by
// trace_format.cpp.
#include "trace/trace.h"

#include <cstdarg>
#include <cstring>
#include <new>
#include <string_view>

#include "exports/owners.h"
#include "buffers/byte_buffer.h"
#include "guard/redirection_guard.h"
#include "trace/trace_format.h"

namespace setupaid {

struct TraceState {
  const char* source = nullptr;
  TraceState* outer = nullptr;  // the call this one runs inside, on the same thread
  bool debugger = false;
  bool skip = false;  // the target cannot be opened: no line goes anywhere
  unsigned retries = 0;
  LARGE_INTEGER start{};
  UniqueFile file;
  UniqueHandle lock;
  ByteBuffer line;
  wchar_t* target = nullptr;  // SETUPAID_LOG, in the same heap block
};

namespace {

const wchar_t kVariable[] = L"SETUPAID_LOG";
// The room kept at the end of a capped file for the line that says so.
constexpr unsigned long long kStopRoom = 256;
// Where the file is this close to the cap, each append first reads its end.
constexpr unsigned long long kNearCap = 256 << 10;
const char kStopText[] = "trace stops: the file reached 16 MB";
// How long a line waits for other writers before it goes without the lock:
// a lock that another process keeps costs a call little, and loses no line.
constexpr DWORD kLockWaitMs = 100;

// Calls traced now in the process; while it is 0 no thread has one.
volatile LONG tracedCalls = 0;

// The innermost traced call of each thread that has one.
struct ThreadSlot {
  volatile LONG threadId;
  TraceState* top;
};
constexpr int kThreadSlots = 64;
ThreadSlot threadSlots[kThreadSlots];

ThreadSlot* FindSlot(DWORD threadId) {
  for (ThreadSlot& slot : threadSlots) {
    if (static_cast<DWORD>(slot.threadId) == threadId) return &slot;
  }
  return nullptr;
}

TraceState* Current() {
  if (tracedCalls == 0) return nullptr;
  ThreadSlot* const slot = FindSlot(GetCurrentThreadId());
  return slot ? slot->top : nullptr;
}

// This thread's slot, taken for it when it has none; null when every slot
// is taken.
ThreadSlot* ClaimSlot() {
  const DWORD me = GetCurrentThreadId();
  ThreadSlot* slot = FindSlot(me);
  for (int i = 0; !slot && i < kThreadSlots; ++i) {
    if (InterlockedCompareExchange(&threadSlots[i].threadId, static_cast<LONG>(me), 0) == 0) {
      slot = &threadSlots[i];
    }
  }
  return slot;
}

// Makes state this thread's innermost call; outer gets the one it hides.
void Push(TraceState* state, TraceState** outer) {
  // With every slot taken the call's own lines are still traced.
  if (ThreadSlot* const slot = ClaimSlot()) {
    *outer = slot->top;
    slot->top = state;
  }
  InterlockedIncrement(&tracedCalls);
}

void Pop(TraceState* state, TraceState* outer) {
  ThreadSlot* const slot = FindSlot(GetCurrentThreadId());
  if (slot && slot->top == state) {
    slot->top = outer;
    if (!slot->top) InterlockedExchange(&slot->threadId, 0);
  }
  InterlockedDecrement(&tracedCalls);
}

// The state of a traced call when SETUPAID_LOG is set (size: its length
// with the NUL, as a one-unit read gave it), else null.
TraceState* Open(const char* source, DWORD size) {
  void* block = HeapAlloc(GetProcessHeap(), 0, sizeof(TraceState) + size * sizeof(wchar_t));
  if (!block) return nullptr;
  TraceState* const state = new (block) TraceState;
  state->source = source;
  state->target = reinterpret_cast<wchar_t*>(state + 1);
  const DWORD got = GetEnvironmentVariableW(kVariable, state->target, size);
  if (got == 0 || got >= size) {
    state->~TraceState();
    HeapFree(GetProcessHeap(), 0, block);
    return nullptr;
  }
  state->debugger = lstrcmpiW(state->target, L"debugger") == 0;
  QueryPerformanceCounter(&state->start);
  return state;
}

void Close(TraceState* state) {
  state->~TraceState();
  HeapFree(GetProcessHeap(), 0, state);
}

// SETUPAID_LOG's length with its NUL, or 0 when it is unset or empty.
DWORD TargetSize() {
  wchar_t probe[1];
  return GetEnvironmentVariableW(kVariable, probe, 1);
}

TraceStamp Stamp() {
  SYSTEMTIME now;
  GetSystemTime(&now);
  return TraceStamp{now.wYear,           now.wMonth,  now.wDay,          now.wHour,
                    now.wMinute,         now.wSecond, now.wMilliseconds, GetCurrentProcessId(),
                    GetCurrentThreadId()};
}

bool Begin(TraceState& state, const char* what) {
  return BeginTraceLine(state.line, Stamp(), state.source) && AppendTraceWord(state.line, what);
}

unsigned long long ElapsedMicros(const TraceState& state) {
  LARGE_INTEGER now, frequency;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  const unsigned long long ticks =
      static_cast<unsigned long long>(now.QuadPart - state.start.QuadPart);
  return frequency.QuadPart > 0
             ? ticks * 1000000 / static_cast<unsigned long long>(frequency.QuadPart)
             : 0;
}

const char16_t* Units(const wchar_t* text) { return reinterpret_cast<const char16_t*>(text); }

// An ANSI text in UTF-16 for the line; bytes the code page does not take are
// shown as they are.
bool AppendAnsi(ByteBuffer& line, std::string_view name, const char* text, UINT codePage,
                bool whole) {
  if (!text) return AppendTraceText(line, name, nullptr, whole);
  const int units = MultiByteToWideChar(codePage, 0, text, -1, nullptr, 0);
  UniqueHeap wide(units > 0 ? HeapAlloc(GetProcessHeap(), 0, units * sizeof(wchar_t)) : nullptr);
  if (!wide ||
      !MultiByteToWideChar(codePage, 0, text, -1, static_cast<wchar_t*>(wide.get()), units)) {
    return AppendTraceUtf8(line, name, text, whole);
  }
  return AppendTraceText(line, name, static_cast<const char16_t*>(wide.get()), whole);
}

bool AppendKey(ByteBuffer& line, std::string_view name, HKEY key) {
  struct Root {
    HKEY key;
    const char* name;
  };
  static const Root kRoots[] = {{HKEY_CLASSES_ROOT, "HKCR"},
                                {HKEY_CURRENT_USER, "HKCU"},
                                {HKEY_LOCAL_MACHINE, "HKLM"},
                                {HKEY_USERS, "HKU"},
                                {HKEY_CURRENT_CONFIG, "HKCC"}};
  for (const Root& root : kRoots) {
    if (root.key == key) return AppendTraceUtf8(line, name, root.name, true);
  }
  return AppendTraceHex(line, name, reinterpret_cast<uintptr_t>(key));
}

// Whether the open trace file ends with the line that stops it. Read with
// the offset given, which leaves the appends where they are.
bool EndsStopped(HANDLE file) {
  LARGE_INTEGER size{};
  char tail[sizeof kStopText + 1];
  const LONG want = sizeof tail;
  if (!GetFileSizeEx(file, &size) || size.QuadPart < want) return false;
  OVERLAPPED at{};
  const ULONGLONG from = static_cast<ULONGLONG>(size.QuadPart - want);
  at.Offset = static_cast<DWORD>(from);
  at.OffsetHigh = static_cast<DWORD>(from >> 32);
  DWORD got = 0;
  return ReadFile(file, tail, want, &got, &at) && got == static_cast<DWORD>(want) &&
         std::memcmp(tail, kStopText, sizeof kStopText - 1) == 0;
}

// The code page of the ANSI file functions, as the paths arrive in it.
UINT PathCodePage() { return AreFileApisANSI() ? CP_ACP : CP_OEMCP; }

// Opens the trace file that target names for appending, relative to its
// folder, by the rules of every elevated open: the folder under the link
// rule, no file that a link in it stands for against the rule, and, for a
// guarded caller, no file of more than one link (a hard link to another's
// file). A file that is not there is created with a private DACL; FILE_CREATE
// fails on any entry of the name, so a link that leads nowhere creates
// nothing where it leads.
DWORD OpenTraceFile(const wchar_t* target, UniqueFile* file) {
  Caller caller;
  DWORD error = ReadCaller(&caller);
  if (error != ERROR_SUCCESS) return error;
  GuardedFolder folder;
  const wchar_t* name = nullptr;
  error = OpenGuardedFolderOf(target, caller, &folder, &name, nullptr);
  if (error != ERROR_SUCCESS) return error;
  constexpr DWORD kAccess = FILE_APPEND_DATA | FILE_READ_DATA | FILE_READ_ATTRIBUTES;
  constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  for (int round = 0; round < 2; ++round) {
    error = OpenRelative(folder.handle.get(), name, kAccess, kShare, FILE_OPEN,
                         FILE_NON_DIRECTORY_FILE, nullptr, file->put());
    if (error != ERROR_FILE_NOT_FOUND) break;
    // What an installer writes into its trace is nobody else's to read or
    // change.
    PrivateSecurity security;
    error = MakePrivateSecurity(caller, false, &security);
    if (error != ERROR_SUCCESS) return error;
    error = OpenRelative(folder.handle.get(), name, kAccess, kShare, FILE_CREATE,
                         FILE_NON_DIRECTORY_FILE, &security.descriptor, file->put());
    // Made by another writer meanwhile: open that one.
    if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) break;
  }
  if (error != ERROR_SUCCESS) return error;
  error = CheckInFolder(folder, file->get(), name, caller);
  if (error != ERROR_SUCCESS) return error;
  DWORD links = 1;
  if (caller.guarded &&
      ((error = ReadLinkCount(file->get(), &links)) != ERROR_SUCCESS || links != 1)) {
    return error != ERROR_SUCCESS ? error : ERROR_ACCESS_DENIED;
  }
  return ERROR_SUCCESS;
}

// Opens the trace file for appending, and its lock: a named mutex of the
// file's identity, held around each write. A handle with FILE_APPEND_DATA
// alone writes each line whole at the end on Windows; Wine writes at the
// size it has just read, so writers in other processes must take turns.
bool OpenFile(TraceState& state) {
  if (OpenTraceFile(state.target, &state.file) != ERROR_SUCCESS) {
    state.file.reset();
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(state.file.get(), &info)) return false;
  wchar_t name[48];
  wsprintfW(name, L"Global\\setupaid-trace-%08lX-%08lX%08lX", info.dwVolumeSerialNumber,
            info.nFileIndexHigh, info.nFileIndexLow);
  // A mutex another user's process made may refuse this one; the lines then
  // go without it, as whole as the system writes them.
  *state.lock.put() = CreateMutexW(nullptr, FALSE, name);
  return true;
}

bool WriteLine(HANDLE file, const ByteBuffer& line) {
  DWORD written = 0;
  return WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

void AppendToFile(TraceState& state) {
  if (!state.file && !OpenFile(state)) {
    state.skip = true;
    return;
  }
  // Past the wait the line goes without the lock, whole as the system
  // writes it.
  bool locked = false;
  if (state.lock) {
    const DWORD waited = WaitForSingleObject(state.lock.get(), kLockWaitMs);
    locked = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
  }
  LARGE_INTEGER size{};
  if (GetFileSizeEx(state.file.get(), &size)) {
    const unsigned long long at = static_cast<unsigned long long>(size.QuadPart);
    const bool fits = at + state.line.size() + kStopRoom <= kTraceFileCap;
    // Near the cap a shorter line may still fit after a longer one stopped
    // the trace, so there the file's end says whether it has stopped.
    const bool closeToCap = at + kNearCap > kTraceFileCap;
    if (fits && (!closeToCap || !EndsStopped(state.file.get()))) {
      WriteLine(state.file.get(), state.line);
    } else if (!fits && at + kStopRoom <= kTraceFileCap && !EndsStopped(state.file.get())) {
      ByteBuffer stop;
      if (BeginTraceLine(stop, Stamp(), state.source) && AppendTraceWord(stop, kStopText) &&
          EndTraceLine(stop)) {
        WriteLine(state.file.get(), stop);
      }
    }
  }
  if (locked) ReleaseMutex(state.lock.get());
}

// The line in UTF-16, its CR LF made one LF, as debuggers show it.
void SendToDebugger(const ByteBuffer& line) {
  const int bytes = static_cast<int>(line.size()) - 2;
  const int units = MultiByteToWideChar(CP_UTF8, 0, line.data(), bytes, nullptr, 0);
  UniqueHeap wide(units > 0 ? HeapAlloc(GetProcessHeap(), 0, (units + 2) * sizeof(wchar_t))
                            : nullptr);
  if (!wide) return;
  wchar_t* const text = static_cast<wchar_t*>(wide.get());
  MultiByteToWideChar(CP_UTF8, 0, line.data(), bytes, text, units);
  text[units] = L'\n';
  text[units + 1] = L'\0';
  OutputDebugStringW(text);
}

// Ends the line made in state.line and sends it to the target.
void Emit(TraceState& state, bool made) {
  if (!made || state.skip || !EndTraceLine(state.line)) return;
  if (state.debugger) {
    SendToDebugger(state.line);
  } else {
    AppendToFile(state);
  }
}

}  // namespace

void TraceLine(const char* source, const char* event) noexcept {
  const DWORD saved = GetLastError();
  const DWORD size = TargetSize();
  if (size != 0) {
    if (TraceState* const state = Open(source ? source : "", size)) {
      Emit(*state, Begin(*state, event ? event : ""));
      Close(state);
    }
  }
  SetLastError(saved);
}

TraceCall::TraceCall(const char* exportName, const char* arguments, ...) noexcept {
  const DWORD saved = GetLastError();
  const DWORD size = TargetSize();
  if (size != 0) state_ = Open(exportName, size);
  if (state_) {
    Push(state_, &state_->outer);
    ByteBuffer& line = state_->line;
    bool made = Begin(*state_, "call");
    va_list args;
    va_start(args, arguments);
    for (const char* p = arguments; made && p[0] && p[1] == ':';) {
      const char kind = p[0];
      const char* const name = p + 2;
      const char* end = name;
      while (*end && *end != ' ') ++end;
      const std::string_view label(name, static_cast<size_t>(end - name));
      p = *end ? end + 1 : end;
      switch (kind) {
        case 'k':
          made = AppendKey(line, label, va_arg(args, HKEY));
          break;
        case 'p':
          made = AppendAnsi(line, label, va_arg(args, const char*), PathCodePage(), true);
          break;
        case 't':
          made = AppendAnsi(line, label, va_arg(args, const char*), CP_ACP, false);
          break;
        default:  // P, T
          made = AppendTraceText(line, label, Units(va_arg(args, const wchar_t*)), kind == 'P');
          break;
      }
    }
    va_end(args);
    Emit(*state_, made);
  }
  SetLastError(saved);
}

TraceCall::~TraceCall() {
  if (!state_) return;
  const DWORD saved = GetLastError();
  Pop(state_, state_->outer);
  Close(state_);
  SetLastError(saved);
}

long TraceCall::Result(long value) noexcept {
  if (!state_) return value;
  const DWORD saved = GetLastError();
  ByteBuffer& line = state_->line;
  bool made = Begin(*state_, "return") && AppendTraceNumber(line, "result", value);
  if (made && value < 0) made = AppendTraceHex(line, "hex", static_cast<unsigned long>(value));
  Emit(*state_, made && AppendTraceDuration(line, "took", ElapsedMicros(*state_)));
  SetLastError(saved);
  return value;
}

void TraceCall::Done() noexcept {
  if (!state_) return;
  const DWORD saved = GetLastError();
  Emit(*state_, Begin(*state_, "return") &&
                    AppendTraceDuration(state_->line, "took", ElapsedMicros(*state_)));
  SetLastError(saved);
}

TraceState* TracedCall() noexcept { return Current(); }

TraceOnBehalf::TraceOnBehalf(TraceState* call) noexcept : call_(call) {
  if (call_) Push(call_, &outer_);
}

TraceOnBehalf::~TraceOnBehalf() {
  if (call_) Pop(call_, outer_);
}

TraceEvent::TraceEvent(const char* what) noexcept : state_(Current()) {
  if (!state_) return;
  savedError_ = GetLastError();
  if (!Begin(*state_, what)) state_->line.clear();
}

TraceEvent::~TraceEvent() {
  if (!state_) return;
  Emit(*state_, !state_->line.empty());
  SetLastError(savedError_);
}

// A failed append empties the line, which then goes nowhere.
#define SETUPAID_TRACE_APPEND(call)                                       \
  do {                                                                    \
    if (state_ && !state_->line.empty() && !(call)) state_->line.clear(); \
  } while (0)

TraceEvent& TraceEvent::Word(const char* word) noexcept {
  SETUPAID_TRACE_APPEND(AppendTraceWord(state_->line, word));
  return *this;
}

TraceEvent& TraceEvent::Path(const char* name, const wchar_t* path) noexcept {
  SETUPAID_TRACE_APPEND(AppendTraceText(state_->line, name, Units(path), true));
  return *this;
}

TraceEvent& TraceEvent::Path(const char* name, const char* path) noexcept {
  SETUPAID_TRACE_APPEND(AppendAnsi(state_->line, name, path, PathCodePage(), true));
  return *this;
}

TraceEvent& TraceEvent::Text(const char* name, const wchar_t* text) noexcept {
  SETUPAID_TRACE_APPEND(AppendTraceText(state_->line, name, Units(text), false));
  return *this;
}

TraceEvent& TraceEvent::Text(const char* name, const char* text) noexcept {
  SETUPAID_TRACE_APPEND(AppendAnsi(state_->line, name, text, CP_ACP, false));
  return *this;
}

TraceEvent& TraceEvent::Number(const char* name, long long value) noexcept {
  SETUPAID_TRACE_APPEND(AppendTraceNumber(state_->line, name, value));
  return *this;
}

TraceEvent& TraceEvent::Hex(const char* name, unsigned long long value) noexcept {
  SETUPAID_TRACE_APPEND(AppendTraceHex(state_->line, name, value));
  return *this;
}

TraceEvent& TraceEvent::Ms(const char* name, unsigned long long milliseconds) noexcept {
  SETUPAID_TRACE_APPEND(AppendTraceDuration(state_->line, name, milliseconds * 1000));
  return *this;
}

TraceEvent& TraceEvent::Module(const char* name, HMODULE module) noexcept {
  if (!state_ || state_->line.empty()) return *this;
  UniqueHeap block(HeapAlloc(GetProcessHeap(), 0, kFinalPathSize * sizeof(wchar_t)));
  wchar_t* const path = static_cast<wchar_t*>(block.get());
  const DWORD length = path ? GetModuleFileNameW(module, path, kFinalPathSize) : 0;
  if (length == 0 || length >= kFinalPathSize)
    return Hex(name, reinterpret_cast<uintptr_t>(module));
  return Path(name, path);
}

void TraceRetry(DWORD error, unsigned pauseMs) noexcept {
  if (tracedCalls == 0) return;
  TraceState* const state = Current();
  if (!state) return;
  ++state->retries;
  TraceEvent("busy file, retries").Error(error).Number("retry", state->retries).Ms("wait", pauseMs);
}

DWORD TraceBudgetSpent(DWORD error, unsigned budgetMs) noexcept {
  if (tracedCalls == 0) return error;
  TraceState* const state = Current();
  if (!state) return error;
  TraceEvent("busy file, gives up: the retry budget is spent")
      .Error(error)
      .Number("retries", state->retries)
      .Ms("budget", budgetMs);
  return error;
}

DWORD TracedLockWait(HANDLE mutex, DWORD timeoutMs) noexcept {
  if (tracedCalls == 0 || !Current()) return WaitForSingleObject(mutex, timeoutMs);
  DWORD result = WaitForSingleObject(mutex, 0);
  if (result != WAIT_TIMEOUT || timeoutMs == 0) return result;
  TraceEvent("edit lock held by another editor, waits").Ms("upTo", timeoutMs);
  const ULONGLONG from = GetTickCount64();
  result = WaitForSingleObject(mutex, timeoutMs);
  const DWORD error = GetLastError();
  TraceEvent(result == WAIT_TIMEOUT ? "edit lock still held, gives up" : "edit lock taken")
      .Ms("waited", GetTickCount64() - from);
  SetLastError(error);
  return result;
}

}  // namespace setupaid
