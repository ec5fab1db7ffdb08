// Drives an installer's windows from beside it, on the Wine virtual desktop
// it runs on, and measures how its page answers while a program runs.
//
//   installer-probe DESKTOP wait TEXT
//     Waits for a visible control whose text begins with TEXT, lets the page
//     settle and prints the rectangles (left top right bottom, desktop pixels)
//     of its top-level window, of the control, and of an icon the page shows:
//       window L T R B / text L T R B / icon L T R B
//   installer-probe DESKTOP click TEXT
//     Waits for a visible, enabled button labelled TEXT ("&" left out) and
//     clicks it, without waiting for what the click sets off.
//   installer-probe DESKTOP keys LABEL TOOL COUNT
//     On the page showing LABEL, clicks Next (the window's IDOK), waits for TOOL (an exe
//     name) to start as the installer's child, then posts COUNT keys
//     (WM_CHAR) to the page's edit control, one every 50 ms, and reads its
//     text back (SendMessageTimeout, WM_GETTEXT) until every key has shown,
//     the page is gone, or a second has passed since TOOL ended. Prints one
//     line per key and a summary:
//       keys N  shown before the end S  not shown at the end M  median D ms  max D ms
//     A delay written ">D" is a lower bound: a key not shown by the end
//     counts with the time from its post to the end.
//   installer-probe DESKTOP watch BUTTON CLICK_AT QUIT_AT MARKER [PATH HOLD]...
//     Opens each PATH without sharing, to hold it HOLD ms as another program
//     would, then clicks the visible, enabled button BUTTON (as "click"
//     does) and from then on pings its top-level window with WM_NULL every 50 ms
//     (SendMessageTimeout) and asks IsHungAppWindow every 50 ms. CLICK_AT ms
//     after the click (0: never) it clicks the same place again with
//     SendInput; QUIT_AT ms after it (0: never) it posts WM_QUIT to the
//     window's thread. Once the file MARKER exists (the installer makes it
//     when its call has returned) or the window is gone, it goes on for
//     1.5 s, then prints:
//       gap D ms  hung N  disabled yes|no  gone yes|no
//     gap: the longest a ping waited for its answer; hung: how many times
//     IsHungAppWindow was true; disabled: whether the window was disabled
//     at the second click; gone: whether the window has gone away.
// Exit status 0, or 1 when a window or program did not come within 60 s.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tools/child_process.h"

namespace {

constexpr double kPatienceMs = 60000;
constexpr double kKeyIntervalMs = 50;
constexpr double kAfterEndMs = 1000;

// The desktop the installer runs on; each thread that looks for or talks to
// its windows joins it.
HDESK g_desktop;

double NowMs() {
  static const double frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<double>(f.QuadPart) / 1000.0;
  }();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return static_cast<double>(now.QuadPart) / frequency;
}

std::string TextOf(HWND window) {
  char text[512];
  GetWindowTextA(window, text, sizeof text);
  std::string plain;
  for (const char* c = text; *c; ++c) {
    if (*c != '&') plain += *c;
  }
  return plain;
}

std::string ClassOf(HWND window) {
  char name[64];
  GetClassNameA(window, name, sizeof name);
  return name;
}

struct Control {
  HWND top, window;
};

BOOL CALLBACK AddControl(HWND window, LPARAM list) {
  auto* controls = reinterpret_cast<std::vector<Control>*>(list);
  if (IsWindowVisible(window)) controls->push_back({GetAncestor(window, GA_ROOT), window});
  return TRUE;
}

BOOL CALLBACK AddControlsOf(HWND top, LPARAM list) {
  if (IsWindowVisible(top)) EnumChildWindows(top, AddControl, list);
  return TRUE;
}

// The first visible control, in any visible top-level window, that `match`
// accepts; its top-level window goes into `top`.
template <typename Match>
HWND FindControl(Match match, HWND* top) {
  std::vector<Control> controls;
  EnumWindows(AddControlsOf, reinterpret_cast<LPARAM>(&controls));
  for (const Control& c : controls) {
    if (match(c.window)) {
      if (top) *top = c.top;
      return c.window;
    }
  }
  return nullptr;
}

template <typename Match>
HWND AwaitControl(Match match, HWND* top) {
  const double giveUp = NowMs() + kPatienceMs;
  while (NowMs() < giveUp) {
    if (HWND found = FindControl(match, top)) return found;
    Sleep(20);
  }
  return nullptr;
}

bool BeginsWith(const std::string& text, const std::string& start) {
  return text.compare(0, start.size(), start) == 0;
}

// Whether the window's thread has handled everything sent to it so far.
void AwaitIdle(HWND window) {
  DWORD_PTR ignored;
  SendMessageTimeoutA(window, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &ignored);
}

void PrintRect(const char* name, HWND window) {
  RECT r;
  GetWindowRect(window, &r);
  std::printf("%s %ld %ld %ld %ld\n", name, r.left, r.top, r.right, r.bottom);
}

// Posts the click as the button would, so that the probe goes on while the
// installer handles it.
void Click(HWND button) {
  PostMessageA(GetParent(button), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(button), BN_CLICKED),
               reinterpret_cast<LPARAM>(button));
}

int Wait(const std::string& text) {
  HWND top = nullptr;
  HWND control = AwaitControl([&](HWND w) { return BeginsWith(TextOf(w), text); }, &top);
  if (!control) {
    std::fprintf(stderr, "no control showing \"%s\"\n", text.c_str());
    return 1;
  }
  // In front, as the user's window would be. Without a window manager, X
  // gives Wine's desktop no focus, so the caption would stay drawn inactive.
  SetForegroundWindow(top);
  DWORD_PTR ignored;
  SendMessageTimeoutA(top, WM_NCACTIVATE, TRUE, 0, SMTO_NORMAL, 5000, &ignored);
  // Then handled messages and time for the page to reach the screen.
  AwaitIdle(top);
  Sleep(500);
  AwaitIdle(top);
  PrintRect("window", top);
  PrintRect("text", control);
  // An icon on the same page as the control (not the one in the window's header).
  HWND page = GetParent(control);
  HWND icon = FindControl(
      [&](HWND w) {
        return GetParent(w) == page && ClassOf(w) == "Static" &&
               (GetWindowLongA(w, GWL_STYLE) & SS_TYPEMASK) == SS_ICON &&
               SendMessageA(w, STM_GETICON, 0, 0) != 0;
      },
      nullptr);
  if (icon) PrintRect("icon", icon);
  return 0;
}

int ClickButton(const std::string& text) {
  HWND button = AwaitControl(
      [&](HWND w) { return ClassOf(w) == "Button" && IsWindowEnabled(w) && TextOf(w) == text; },
      nullptr);
  if (!button) {
    std::fprintf(stderr, "no button \"%s\"\n", text.c_str());
    return 1;
  }
  Click(button);
  return 0;
}

// Characters of the edit's text, or -1 when it does not answer.
int TextLength(HWND edit) {
  char text[4096];
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutA(edit, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text),
                           SMTO_NORMAL, 2000, &copied)) {
    return -1;
  }
  return static_cast<int>(copied);
}

std::string Figure(std::pair<double, bool> delay) {
  char text[32];
  std::snprintf(text, sizeof text, "%s%.1f", delay.second ? ">" : "", delay.first);
  return text;
}

int Keys(const std::string& label, const std::string& tool, int count) {
  HWND top = nullptr;
  if (!AwaitControl([&](HWND w) { return TextOf(w) == label; }, &top)) {
    std::fprintf(stderr, "no page showing \"%s\"\n", label.c_str());
    return 1;
  }
  HWND edit = FindControl(
      [&](HWND w) { return GetAncestor(w, GA_ROOT) == top && ClassOf(w) == "Edit"; }, nullptr);
  // The installer's Next button, whatever the page calls it.
  HWND next = GetDlgItem(top, IDOK);
  if (!edit || !next) {
    std::fprintf(stderr, "the page has no edit control or no Next button\n");
    return 1;
  }
  DWORD installer = 0;
  GetWindowThreadProcessId(top, &installer);
  const int initial = TextLength(edit);

  Click(next);
  HANDLE program = AwaitChild(installer, tool.c_str(), static_cast<DWORD>(kPatienceMs));
  if (!program) {
    std::fprintf(stderr, "%s did not start\n", tool.c_str());
    return 1;
  }
  const double start = NowMs();
  std::atomic<double> ended{0.0};
  std::thread watcher([&] {
    WaitForSingleObject(program, INFINITE);
    ended.store(NowMs());
  });

  std::vector<double> posted(count), shown(count);
  std::atomic<int> postedCount{0};
  std::thread reader([&] {
    SetThreadDesktop(g_desktop);
    int seen = 0;
    for (;;) {
      const int length = TextLength(edit);
      const double now = NowMs();
      if (length < 0 && !IsWindow(edit)) break;
      for (; length >= 0 && seen < length - initial && seen < postedCount.load(); ++seen) {
        shown[seen] = now;
      }
      const double end = ended.load();
      if (end > 0 && (seen == postedCount.load() || now > end + kAfterEndMs)) break;
      Sleep(1);
    }
  });

  for (int i = 0; i < count && ended.load() == 0; ++i) {
    const double wait = start + i * kKeyIntervalMs - NowMs();
    if (wait > 0) Sleep(static_cast<DWORD>(wait));
    posted[i] = NowMs();
    PostMessageA(edit, WM_CHAR, 'a' + i % 26, 1);
    postedCount.store(i + 1);
  }
  watcher.join();
  reader.join();
  CloseHandle(program);

  const int keys = postedCount.load();
  const double end = ended.load();
  int shownBeforeEnd = 0;
  std::vector<std::pair<double, bool>> delays;  // ms, and whether only a lower bound
  for (int i = 0; i < keys; ++i) {
    const bool before = shown[i] != 0 && shown[i] <= end;
    shownBeforeEnd += before;
    delays.push_back(shown[i] != 0 ? std::make_pair(shown[i] - posted[i], false)
                                   : std::make_pair(end - posted[i], true));
    std::printf("key %d posted %.1f ms shown %s\n", i + 1, posted[i] - start,
                shown[i] != 0 ? (Figure({shown[i] - start, false}) + " ms").c_str() : "never");
  }
  std::printf("tool ended %.1f ms\n", end - start);
  std::sort(delays.begin(), delays.end());
  const std::string median = keys ? Figure(delays[keys / 2]) : "-";
  const std::string max = keys ? Figure(delays.back()) : "-";
  std::printf(
      "keys %d  shown before the end %d  not shown at the end %d  median %s ms  max %s ms\n", keys,
      shownBeforeEnd, keys - shownBeforeEnd, median.c_str(), max.c_str());
  return 0;
}

// A click where the user's pointer would be: at the middle of window.
void ClickWithInput(HWND window) {
  RECT r;
  GetWindowRect(window, &r);
  SetCursorPos((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  INPUT input[2] = {};
  input[0].type = input[1].type = INPUT_MOUSE;
  input[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
  input[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
  SendInput(2, input, sizeof(INPUT));
}

int Watch(const std::string& text, double clickAt, double quitAt, const std::string& marker,
          const std::vector<std::pair<std::string, DWORD>>& holds) {
  HWND top = nullptr;
  HWND button = AwaitControl(
      [&](HWND w) {
        // Delphi's buttons (Inno Setup's) have classes of their own.
        return ClassOf(w).find("Button") != std::string::npos && IsWindowEnabled(w) &&
               IsWindowEnabled(GetAncestor(w, GA_ROOT)) && TextOf(w) == text;
      },
      &top);
  if (!button) {
    std::fprintf(stderr, "no button \"%s\"\n", text.c_str());
    return 1;
  }
  SetForegroundWindow(top);
  AwaitIdle(top);
  std::vector<std::thread> holders;
  for (const auto& hold : holds) {
    HANDLE file =
        CreateFileA(hold.first.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      std::fprintf(stderr, "cannot hold %s: error %lu\n", hold.first.c_str(), GetLastError());
      return 1;
    }
    holders.emplace_back([file, ms = hold.second] {
      Sleep(ms);
      CloseHandle(file);
    });
  }
  const DWORD thread = GetWindowThreadProcessId(top, nullptr);
  std::atomic<bool> stop{false};
  std::atomic<int> hung{0};
  double gap = 0;
  std::thread asker([&] {
    while (!stop.load()) {
      if (IsHungAppWindow(top)) hung.fetch_add(1);
      Sleep(50);
    }
  });
  std::thread pinger([&] {
    SetThreadDesktop(g_desktop);
    while (!stop.load() && IsWindow(top)) {
      const double sent = NowMs();
      DWORD_PTR ignored;
      SendMessageTimeoutA(top, WM_NULL, 0, 0, SMTO_NORMAL, 30000, &ignored);
      const double waited = NowMs() - sent;
      gap = std::max(gap, waited);
      if (waited < kKeyIntervalMs) Sleep(static_cast<DWORD>(kKeyIntervalMs - waited));
    }
  });
  // The call starts with the button's own click, which no pointer can miss.
  Click(button);
  const double start = NowMs();
  bool clicked = clickAt <= 0, quitPosted = quitAt <= 0, disabled = false;
  double over = 0;
  while (NowMs() < start + kPatienceMs) {
    const double now = NowMs() - start;
    if (!clicked && now >= clickAt) {
      disabled = !IsWindowEnabled(top);
      ClickWithInput(button);
      clicked = true;
    }
    if (!quitPosted && now >= quitAt) {
      PostThreadMessageA(thread, WM_QUIT, 7, 0);
      quitPosted = true;
    }
    if (over == 0 && clicked && quitPosted &&
        (GetFileAttributesA(marker.c_str()) != INVALID_FILE_ATTRIBUTES || !IsWindow(top))) {
      over = now;
    }
    if (over > 0 && now > over + 1500) break;
    Sleep(10);
  }
  stop.store(true);
  pinger.join();
  asker.join();
  for (std::thread& holder : holders) holder.join();
  std::printf("gap %.1f ms  hung %d  disabled %s  gone %s\n", gap, hung.load(),
              disabled ? "yes" : "no", IsWindow(top) ? "no" : "yes");
  return over > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IONBF, 0);
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: installer-probe DESKTOP wait TEXT | click TEXT | keys LABEL TOOL COUNT |\n"
                 "  watch BUTTON CLICK_AT QUIT_AT MARKER [PATH HOLD]...\n");
    return 2;
  }
  // The installer runs on Wine's virtual desktop DESKTOP, which comes with
  // the installer's start; windows are found on the calling thread's desktop.
  const double giveUp = NowMs() + kPatienceMs;
  while (!(g_desktop = OpenDesktopA(argv[1], 0, FALSE, GENERIC_ALL)) && NowMs() < giveUp) {
    Sleep(20);
  }
  if (!g_desktop || !SetThreadDesktop(g_desktop)) {
    std::fprintf(stderr, "cannot use desktop %s\n", argv[1]);
    return 1;
  }
  const std::string command = argv[2];
  if (command == "wait") return Wait(argv[3]);
  if (command == "click") return ClickButton(argv[3]);
  if (command == "keys" && argc == 6) return Keys(argv[3], argv[4], std::atoi(argv[5]));
  if (command == "watch" && argc >= 7 && argc % 2 == 1) {
    std::vector<std::pair<std::string, DWORD>> holds;
    for (int i = 7; i + 1 < argc; i += 2) {
      holds.emplace_back(argv[i], static_cast<DWORD>(std::strtoul(argv[i + 1], nullptr, 10)));
    }
    return Watch(argv[3], std::atof(argv[4]), std::atof(argv[5]), argv[6], holds);
  }
  std::fprintf(stderr, "unknown command %s\n", command.c_str());
  return 2;
}
