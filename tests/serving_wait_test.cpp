// Long calls from a thread that shows windows, through the real DLL: an edit
// of a file another process holds, a walk and WinSpawn, each made from a
// thread with three top-level windows (shown and enabled, with the focus in
// its edit box; shown and disabled; hidden). During the call the window
// answers messages from another thread within 250 ms, the enabled window is
// disabled and the two others are left as they were; after it, exactly that
// one is enabled again, the focus is back, a key queued for the window
// before the call has been dropped, and a WM_QUIT posted during the call
// waits in the thread's queue with its exit code.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "exports/owners.h"
#include "exports/setupaid.h"
#include "support/setupaid_test.h"

using namespace setupaid_test;

namespace {

const char kFile[] = "a=1\r\nb=2\r\n";

// The windows of the calling thread, as an installer's wizard thread has.
struct Wizard {
  HWND shown = nullptr, box = nullptr, disabled = nullptr, hidden = nullptr;

  Wizard() {
    shown = CreateWindowExA(0, "STATIC", "wizard", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300, 200,
                            nullptr, nullptr, nullptr, nullptr);
    box = CreateWindowExA(0, "EDIT", "", WS_CHILD | WS_VISIBLE, 10, 10, 100, 20, shown, nullptr,
                          nullptr, nullptr);
    disabled = CreateWindowExA(0, "STATIC", "modal owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                               100, 100, nullptr, nullptr, nullptr, nullptr);
    hidden = CreateWindowExA(0, "STATIC", "hidden", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                             nullptr, nullptr, nullptr);
    EnableWindow(disabled, FALSE);
    SetForegroundWindow(shown);
    SetFocus(box);
  }
  ~Wizard() {
    for (HWND window : {hidden, disabled, shown}) DestroyWindow(window);
  }
};

// What another thread saw while the call ran.
struct Seen {
  std::atomic<bool> answered{true};
  std::atomic<bool> shownDisabled{false};
  std::atomic<bool> othersKept{true};
};

struct After {
  int result = -1;
  bool shownEnabled = false, disabledStill = false, hiddenEnabled = false, focusBack = false;
  bool quitQueued = false;
  WPARAM quitCode = 0;
  std::string boxText;
};

// Runs call on a thread with a Wizard; 500 ms into the call another thread
// checks the windows and pings the shown one, then posts WM_QUIT (7) to the
// calling thread.
After CallFromWizard(const std::function<int()>& call, Seen* seen) {
  After after;
  std::atomic<HWND> top{nullptr};
  std::atomic<DWORD> thread{0};
  std::atomic<bool> done{false};
  setupaid::UniqueHandle ready(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  std::thread host([&] {
    Wizard wizard;
    top = wizard.shown;
    thread = GetCurrentThreadId();
    std::thread watcher([&] {
      Sleep(500);
      if (done) return;
      seen->shownDisabled = !IsWindowEnabled(wizard.shown);
      seen->othersKept = !IsWindowEnabled(wizard.disabled) && IsWindowEnabled(wizard.hidden);
      for (int i = 0; i < 5; ++i) {
        DWORD_PTR ignored;
        const double start = NowMs();
        if (!SendMessageTimeoutA(wizard.shown, WM_NULL, 0, 0, SMTO_NORMAL, 250, &ignored) ||
            NowMs() - start > 250) {
          seen->answered = false;
        }
        Sleep(50);
      }
      PostThreadMessageA(thread, WM_QUIT, 7, 0);
    });
    // Input queued before the call: a key for the box, which the call drops
    // (or a translation would type "a" in it), and a character posted by the
    // host itself, which it delivers.
    PostMessageA(wizard.box, WM_KEYDOWN, 'A', 0x001E0001);
    PostMessageA(wizard.box, WM_CHAR, 'z', 1);
    after.result = call();
    done = true;
    watcher.join();
    after.shownEnabled = IsWindowEnabled(wizard.shown);
    after.disabledStill = !IsWindowEnabled(wizard.disabled);
    after.hiddenEnabled = IsWindowEnabled(wizard.hidden);
    after.focusBack = GetFocus() == wizard.box;
    char text[16] = "";
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {
        after.quitQueued = true;
        after.quitCode = message.wParam;
        continue;
      }
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
    GetWindowTextA(wizard.box, text, sizeof text);
    after.boxText = text;
  });
  host.join();
  return after;
}

void ExpectServed(const Seen& seen, const After& after) {
  EXPECT_TRUE(seen.answered) << "a ping waited more than 250 ms";
  EXPECT_TRUE(seen.shownDisabled) << "the shown window was enabled during the call";
  EXPECT_TRUE(seen.othersKept) << "a disabled or hidden window was changed during the call";
  EXPECT_TRUE(after.shownEnabled);
  EXPECT_TRUE(after.disabledStill) << "a window disabled before the call was enabled";
  EXPECT_TRUE(after.hiddenEnabled);
  EXPECT_TRUE(after.focusBack) << "the focus did not come back to the edit box";
  EXPECT_TRUE(after.quitQueued) << "the WM_QUIT posted during the call was lost";
  EXPECT_EQ(after.quitCode, 7u);
  EXPECT_EQ(after.boxText, "z") << "the key queued for the disabled window was not dropped";
}

class ServingWait : public ::testing::Test {
 protected:
  void SetUp() override {
    *dll_.put() = LoadSetupaid();
    ASSERT_TRUE(dll_);
  }
  ScratchDir scratch_;
  setupaid::UniqueModule dll_;
};

TEST_F(ServingWait, EditOfAHeldFile) {
  const std::string file = scratch_ / "prefs.js";
  ASSERT_TRUE(WriteFileBytes(file, kFile));
  const auto edit =
      Export<PFN_SearchReplaceFileLineResult>(dll_.get(), "SearchReplaceFileLineResult");
  setupaid::UniqueProcessInformation holder;
  ASSERT_TRUE(StartHold(file, 0, 1500, &holder));
  Seen seen;
  const After after = CallFromWizard(
      [&] {
        char e1[] = "", e2[] = "", e3[] = "", e4[] = "";
        return edit(file.c_str(), "a", e1, e2, e3, e4, "a=5");
      },
      &seen);
  WaitForExit(holder);
  EXPECT_EQ(after.result, 0);
  EXPECT_EQ(ReadAll(file), "b=2\r\na=5");
  ExpectServed(seen, after);
}

TEST_F(ServingWait, WalkOverAHeldProfile) {
  const std::string root = scratch_.path();
  ASSERT_TRUE(InstallKvStore(root));
  const std::string dir = root + "ann";
  ASSERT_TRUE(CreateDirectoryA(dir.c_str(), nullptr));
  ASSERT_TRUE(WriteFileBytes(dir + "\\prefs.js", kFile));
  ASSERT_TRUE(WriteFileBytes(root + "kvstore.txt", "ann=" + dir + "\r\n"));
  const auto walk =
      Export<PFN_UpdateUsersPrefsJsKVResultW>(dll_.get(), "UpdateUsersPrefsJsKVResultW");
  setupaid::UniqueProcessInformation holder;
  ASSERT_TRUE(StartHold(dir + "\\prefs.js", 0, 1500, &holder));
  Seen seen;
  const std::wstring installDir = WideForm(root);
  const After after = CallFromWizard(
      [&] {
        wchar_t e1[] = L"", e2[] = L"", e3[] = L"", e4[] = L"";
        return walk(installDir.c_str(), L"a", e1, e2, e3, e4, L"a=5");
      },
      &seen);
  WaitForExit(holder);
  EXPECT_EQ(after.result, 0);
  EXPECT_EQ(ReadAll(dir + "\\prefs.js"), "b=2\r\na=5");
  ExpectServed(seen, after);
}

TEST_F(ServingWait, WinSpawnOfAProgramThatSleeps) {
  const auto spawn = Export<PFN_WinSpawn>(dll_.get(), "WinSpawn");
  std::string line = QuoteArg(BinDir() + "spawn_sleep.exe") + " 1500";
  Seen seen;
  const After after = CallFromWizard([&] { return spawn(&line[0]); }, &seen);
  EXPECT_EQ(after.result, 1);
  ExpectServed(seen, after);
}

}  // namespace
