// WinSpawn: starts a program and serves the calling thread's messages until
// the program ends.
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "exports/setupaid.h"
#include "support/setupaid_test.h"

using namespace setupaid_test;

namespace {

// The program name is appended straight to BinDir(), so that path has to end in a separator. The
// argument goes in unquoted and must need no quoting itself.
std::string FixtureCommand(const char* program, const std::string& argument) {
  return QuoteArg(BinDir() + program) + " " + argument;
}

// WinSpawn takes a writable command line.
int Spawn(PFN_WinSpawn spawn, const std::string& commandLine) {
  // Each call gets its own copy, so the caller's string stays unchanged and can be passed again,
  // as LeavesNoHandleBehind does 200 times.
  std::vector<char> line(commandLine.begin(), commandLine.end());
  // The copied range leaves out the terminator. An empty command line thus becomes a one-byte
  // buffer, not a null pointer.
  line.push_back('\0');
  return spawn(line.data());
}

// Dispatches too: an undispatched WM_PAINT would come back forever.
void DrainQueue() {
  // The loop ends when the queue is empty. It also takes a pending WM_QUIT, so no quit carries
  // over into the next case.
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
}

constexpr UINT kStamped = WM_APP + 1;  // wParam: index into Inbox
constexpr UINT kQuitNow = WM_APP + 2;  // the window posts a quit with wParam
constexpr UINT kLeftAlone = WM_APP + 3;
constexpr UINT kCloseWaitedHandle = WM_APP + 4;  // closes the handle WinSpawn waits on

// The id of a running child of this process started from `exe`, or 0.
DWORD ChildProcessId(const char* exe) {
  DWORD found = 0;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32 entry{};
  // Process32First fails unless dwSize is set beforehand.
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
    // The parent check keeps out programs of the same name started by other processes. The search
    // runs on after a match, so the last match wins.
    if (entry.th32ParentProcessID == GetCurrentProcessId() &&
        lstrcmpiA(entry.szExeFile, exe) == 0) {
      found = entry.th32ProcessID;
    }
  }
  CloseHandle(snapshot);
  return found;
}

// Closes every handle of this process that refers to process `id`; returns
// how many it closed.
int CloseHandlesOfProcess(DWORD id) {
  int closed = 0;
  // Handle values are multiples of 4, so the scan tries 4, 8, 12 and so on up to 0xFFFC.
  for (UINT_PTR value = 4; value < 0x10000; value += 4) {
    HANDLE handle = reinterpret_cast<HANDLE>(value);
    if (GetProcessId(handle) == id && CloseHandle(handle)) ++closed;
  }
  return closed;
}

// What the test window saw; written on the window's thread.
struct Inbox {
  // Both vectors get their full size here and never grow, so two threads can write to them without
  // a reallocation. 0.0 means not yet stamped.
  explicit Inbox(size_t count) : postedAt(count, 0.0), dispatchedAt(count, 0.0) {}
  std::vector<double> postedAt;  // written by the posting thread before each post
  std::vector<double> dispatchedAt;
};

LRESULT CALLBACK TestWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* inbox = reinterpret_cast<Inbox*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  // The inbox is null until TestWindow stores it, and an Inbox of size 0 accepts no index. In both
  // cases the message falls through to DefWindowProcA.
  if (message == kStamped && inbox && wParam < inbox->dispatchedAt.size()) {
    inbox->dispatchedAt[wParam] = NowMs();
    return 0;
  }
  if (message == kQuitNow) {
    // PostQuitMessage acts on the calling thread, which here is the one that owns the window and
    // is inside WinSpawn.
    PostQuitMessage(static_cast<int>(wParam));
    return 0;
  }
  // lParam carries the address of an int for the count, so that variable must still exist when the
  // message is dispatched.
  if (message == kCloseWaitedHandle) {
    *reinterpret_cast<int*>(lParam) = CloseHandlesOfProcess(ChildProcessId("spawn_sleep.exe"));
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

// A top-level window of the calling thread that records when each stamped
// message reaches it.
class TestWindow {
 public:
  explicit TestWindow(Inbox* inbox) {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = TestWindowProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "WinSpawnTestWindow";
    RegisterClassA(&windowClass);  // fails harmlessly when already registered
    window_ = CreateWindowExA(0, windowClass.lpszClassName, "WinSpawn test", WS_OVERLAPPEDWINDOW, 0,
                              0, 200, 100, nullptr, nullptr, windowClass.hInstance, nullptr);
    EXPECT_NE(window_, nullptr) << "CreateWindowExA error " << GetLastError();
    // Messages sent during creation have already run through the window procedure without an
    // inbox.
    SetWindowLongPtrA(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(inbox));
    ShowWindow(window_, SW_SHOWNOACTIVATE);
    // Clears what creating and showing the window queued, so that it isn't served inside the call
    // under test.
    DrainQueue();
  }
  ~TestWindow() {
    // Only the creating thread may destroy a window. The tests declare the Inbox before the
    // window, so it outlives the pointer stored there.
    DestroyWindow(window_);
    DrainQueue();
  }
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;
  HWND get() const { return window_; }

 private:
  HWND window_ = nullptr;
};

class WinSpawnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dll_ = LoadSetupaid();
    // A fatal failure here skips the test body but still runs TearDown, which is why that checks
    // dll_ for null.
    ASSERT_NE(dll_, nullptr);
    spawn_ = Export<PFN_WinSpawn>(dll_, "WinSpawn");
    ASSERT_NE(spawn_, nullptr);
    DrainQueue();
  }
  void TearDown() override {
    if (dll_) FreeLibrary(dll_);
  }
  HMODULE dll_ = nullptr;
  PFN_WinSpawn spawn_ = nullptr;
};

TEST_F(WinSpawnTest, ProgramThatCannotStartGives0WithoutServingTheQueue) {
  ScratchDir scratch;
  ASSERT_TRUE(WriteFileBytes(scratch / "text.exe", "this is not a program\r\n"));
  const struct {
    const char* name;
    std::string commandLine;
  } cases[] = {
      {"missing program", QuoteArg(scratch / "absent.exe") + " 1"},
      {"not an executable", QuoteArg(scratch / "text.exe")},
      {"empty command line", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // This message belongs to no window, so a message loop that dispatched it would lose it.
    // Finding it afterwards with 77 shows that the queue was left alone.
    ASSERT_TRUE(PostThreadMessageA(GetCurrentThreadId(), kLeftAlone, 77, 0));
    EXPECT_EQ(Spawn(spawn_, c.commandLine), 0);
    MSG message{};
    ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) << "the queued message was taken";
    EXPECT_EQ(message.message, kLeftAlone);
    EXPECT_EQ(message.wParam, 77u);
    DrainQueue();
  }
}

TEST_F(WinSpawnTest, ExitStatusPlaysNoPart) {
  // A call that passed the exit status on would return 0 or 7 here instead of 1.
  const char* statuses[] = {"0", "1", "7", "0xC0000005"};
  for (const char* status : statuses) {
    SCOPED_TRACE(std::string("exit status ") + status);
    EXPECT_EQ(Spawn(spawn_, FixtureCommand("spawn_exit.exe", status)), 1);
  }
}

TEST_F(WinSpawnTest, NullCommandLineGives0) {
  // Looks the function up by ordinal 7 instead of by name. The null goes in directly because Spawn
  // always builds a buffer.
  auto byOrdinal = reinterpret_cast<PFN_WinSpawn>(GetProcAddress(dll_, MAKEINTRESOURCEA(7)));
  ASSERT_NE(byOrdinal, nullptr);
  EXPECT_EQ(byOrdinal(nullptr), 0);
}

TEST_F(WinSpawnTest, MessagesPostedDuringTheWaitAreDispatchedAtOnce) {
  // The sleeps add up to 50 + 17 * 100 = 1750 ms, which leaves about 250 ms before the program
  // ends.
  constexpr size_t kPosts = 18;
  constexpr double kProgramMs = 2000;
  Inbox inbox(kPosts);
  TestWindow window(&inbox);
  ASSERT_NE(window.get(), nullptr);
  HWND target = window.get();
  // Posts every 100 ms, all well before the program's end.
  std::thread poster([&inbox, target] {
    for (size_t i = 0; i < kPosts; ++i) {
      Sleep(i == 0 ? 50 : 100);
      // Stamped before the post, since the window's thread may dispatch the message before
      // PostMessageA returns.
      inbox.postedAt[i] = NowMs();
      PostMessageA(target, kStamped, i, 0);
    }
  });
  const double start = NowMs();
  const int result = Spawn(spawn_, FixtureCommand("spawn_sleep.exe", "2000"));
  const double elapsed = NowMs() - start;
  // The join comes before postedAt is read and before inbox, which the thread holds by reference,
  // goes away.
  poster.join();

  EXPECT_EQ(result, 1);
  EXPECT_GE(elapsed, kProgramMs - 50) << "returned before the program ended";
  double worst = 0;
  for (size_t i = 0; i < kPosts; ++i) {
    ASSERT_NE(inbox.dispatchedAt[i], 0.0) << "message " << i << " was not dispatched";
    const double delay = inbox.dispatchedAt[i] - inbox.postedAt[i];
    // The limit is half the 100 ms gap between posts, so a message has to be served before the
    // next one arrives.
    EXPECT_LT(delay, 50.0) << "message " << i;
    if (delay > worst) worst = delay;
  }
  std::printf("call took %.0f ms; worst dispatch delay %.2f ms\n", elapsed, worst);
}

TEST_F(WinSpawnTest, QuitTakenDuringTheWaitReachesTheHostLoopAfterwards) {
  const struct {
    const char* name;
    bool fromWindow;  // PostQuitMessage in a window procedure, else a thread's WM_QUIT
  } cases[] = {{"PostQuitMessage in a window procedure", true},
               {"WM_QUIT posted by another thread", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Inbox inbox(0);
    TestWindow window(&inbox);
    ASSERT_NE(window.get(), nullptr);
    HWND target = window.get();
    const DWORD thread = GetCurrentThreadId();
    const bool fromWindow = c.fromWindow;
    std::thread poster([target, thread, fromWindow] {
      // The quit arrives about 200 ms into a 1000 ms program, so a wait cut short by it would fall
      // far below the 950 ms checked later.
      Sleep(200);
      if (fromWindow) {
        PostMessageA(target, kQuitNow, 42, 0);
      } else {
        PostThreadMessageA(thread, WM_QUIT, 42, 0);
      }
    });
    const double start = NowMs();
    const int result = Spawn(spawn_, FixtureCommand("spawn_sleep.exe", "1000"));
    const double elapsed = NowMs() - start;
    poster.join();

    EXPECT_EQ(result, 1);
    EXPECT_GE(elapsed, 950.0) << "the quit ended the wait";
    MSG message{};
    bool quitSeen = false;
    // Other messages may come before the quit. Peeking ends the loop on an empty queue, where
    // GetMessage would block if the quit were lost.
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {
        quitSeen = true;
        EXPECT_EQ(message.wParam, 42u);
        break;
      }
      DispatchMessageA(&message);
    }
    EXPECT_TRUE(quitSeen) << "the host's loop never saw the quit";
  }
}

TEST_F(WinSpawnTest, FailedWaitEndsTheCallWith1) {
  Inbox inbox(0);
  TestWindow window(&inbox);
  ASSERT_NE(window.get(), nullptr);
  // A call that kept waiting on the unusable handle would never return.
  HANDLE returned = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(returned, nullptr);
  // The test thread would be stuck inside the call, so only another thread can end the run. Its 10
  // s limit is well above the program's 3 s.
  std::thread watchdog([returned] {
    if (WaitForSingleObject(returned, 10000) != WAIT_OBJECT_0) {
      std::fprintf(stderr, "WinSpawn kept waiting after its wait failed\n");
      ExitProcess(3);
    }
  });
  // Served as soon as the program has started.
  int closed = -1;
  // Posted before the call, so it waits in the queue until WinSpawn serves messages. If it is
  // never dispatched, closed stays -1.
  ASSERT_TRUE(PostMessageA(window.get(), kCloseWaitedHandle, 0, reinterpret_cast<LPARAM>(&closed)));
  const double start = NowMs();
  const int result = Spawn(spawn_, FixtureCommand("spawn_sleep.exe", "3000"));
  const double elapsed = NowMs() - start;
  // Releases the watchdog. The event may be closed only after the join, as the thread waits on it
  // until then.
  SetEvent(returned);
  watchdog.join();
  CloseHandle(returned);

  EXPECT_EQ(closed, 1) << "handles to the program found in this process";
  EXPECT_EQ(result, 1);
  // The program sleeps 3000 ms, so a return within 2000 ms means the call didn't wait for its end.
  EXPECT_LT(elapsed, 2000.0) << "the call waited for the program after all";
}

TEST_F(WinSpawnTest, LeavesNoHandleBehind) {
  const std::string command = QuoteArg(RepeatedStartProgram()) + " 0";
  ASSERT_EQ(Spawn(spawn_, command), 1);  // the first start may set up lasting state
  const long before = ProcessHandleCount();
  ASSERT_GT(before, 0);
  for (int i = 0; i < 200; ++i) {
    const int started = Spawn(spawn_, command);
    ASSERT_EQ(started, 1) << "call " << i << ": the start failed with error " << GetLastError();
  }
  // The count must match exactly: one handle leaked per call would leave it 200 higher.
  EXPECT_EQ(ProcessHandleCount(), before);
}

}  // namespace
