// While a 3-second program runs, posts 100 messages at random moments to a
// window of the waiting thread and measures how long each takes to be
// dispatched: first inside WinSpawn, then inside the 200 ms polling loop
// that WinSpawn replaced. Also measures how long after the program's end
// each call returns.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "exports/setupaid.h"
#include "support/setupaid_test.h"
#include "tools/child_process.h"

using setupaid_test::BinDir;
using setupaid_test::NowMs;

namespace {

constexpr int kMessages = 100;
constexpr int kProgramMs = 3000;
constexpr UINT kStamped = WM_APP + 1;

// The loop WinSpawn replaced: wake every 200 ms, serve the queue.
int __stdcall PollingSpawn(char* commandLine) {
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(nullptr, commandLine, nullptr, nullptr, TRUE, DETACHED_PROCESS, nullptr,
                      nullptr, &startup, &process)) {
    return 0;
  }
  while (WaitForSingleObject(process.hProcess, 200) == WAIT_TIMEOUT) {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return 1;
}

std::vector<double> postedAt(kMessages), dispatchedAt(kMessages);

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kStamped && wParam < kMessages) {
    dispatchedAt[wParam] = NowMs();
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

// Finds our child running `exe`, then notes when it ends.
void WatchChildEnd(const char* exe, std::atomic<double>* endedAt) {
  HANDLE process = AwaitChild(GetCurrentProcessId(), exe, 2000);
  if (!process) return;
  WaitForSingleObject(process, INFINITE);
  endedAt->store(NowMs());
  CloseHandle(process);
}

struct Round {
  std::vector<double> delays;  // of the messages dispatched during the call
  double returnAfterEndMs = -1;
};

Round Measure(int(__stdcall* spawn)(char*), HWND window, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> moment(20.0, kProgramMs - 100.0);
  std::vector<double> schedule(kMessages);
  for (double& at : schedule) at = moment(random);
  std::sort(schedule.begin(), schedule.end());
  std::fill(dispatchedAt.begin(), dispatchedAt.end(), 0.0);

  std::string command = "\"" + BinDir() + "spawn_sleep.exe\" " + std::to_string(kProgramMs);
  std::vector<char> line(command.begin(), command.end());
  line.push_back('\0');

  std::atomic<double> endedAt{0.0};
  const double start = NowMs();
  std::thread poster([&] {
    for (int i = 0; i < kMessages; ++i) {
      const double wait = start + schedule[i] - NowMs();
      if (wait > 0) Sleep(static_cast<DWORD>(wait));
      postedAt[i] = NowMs();
      PostMessageA(window, kStamped, i, 0);
    }
  });
  std::thread watcher(WatchChildEnd, "spawn_sleep.exe", &endedAt);
  spawn(line.data());
  const double returned = NowMs();
  poster.join();
  watcher.join();

  Round round;
  for (int i = 0; i < kMessages; ++i) {
    if (dispatchedAt[i] != 0.0) round.delays.push_back(dispatchedAt[i] - postedAt[i]);
  }
  if (endedAt.load() > 0) round.returnAfterEndMs = returned - endedAt.load();
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
  return round;
}

void Print(const char* name, Round round) {
  std::sort(round.delays.begin(), round.delays.end());
  const size_t n = round.delays.size();
  const double median =
      n == 0 ? -1
             : (n % 2 ? round.delays[n / 2] : (round.delays[n / 2 - 1] + round.delays[n / 2]) / 2);
  const double worst = n == 0 ? -1 : round.delays.back();
  std::printf(
      "%-20s dispatched %3zu/%d  median %7.3f ms  max %7.3f ms  returns %+7.3f ms after the "
      "program's end\n",
      name, n, kMessages, median, worst, round.returnAfterEndMs);
}

}  // namespace

int main(int argc, char** argv) {
  const unsigned seed = argc > 1 ? static_cast<unsigned>(std::strtoul(argv[1], nullptr, 0)) : 1;
  HMODULE dll = LoadLibraryA((BinDir() + "setupaid.dll").c_str());
  auto winSpawn = dll ? reinterpret_cast<PFN_WinSpawn>(GetProcAddress(dll, "WinSpawn")) : nullptr;
  if (!winSpawn) {
    std::fprintf(stderr, "cannot load WinSpawn from setupaid.dll\n");
    return 1;
  }
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = WindowProc;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.lpszClassName = "WinSpawnBench";
  RegisterClassA(&windowClass);
  HWND window = CreateWindowExA(0, windowClass.lpszClassName, "bench", WS_OVERLAPPEDWINDOW, 0, 0,
                                200, 100, nullptr, nullptr, windowClass.hInstance, nullptr);
  if (!window) {
    std::fprintf(stderr, "cannot create a window\n");
    return 1;
  }
  std::printf("%d messages at random moments (seed %u) while a %d ms program runs\n", kMessages,
              seed, kProgramMs);
  const Round ours = Measure(winSpawn, window, seed);
  Print("WinSpawn", ours);
  Print("200 ms polling loop", Measure(PollingSpawn, window, seed));
  std::printf(
      "target for WinSpawn: median < 2 ms, max < 10 ms; the program's end is when a second\n"
      "thread waiting on its handle wakes (so a negative return time is within its wake-up)\n");
  DestroyWindow(window);
  FreeLibrary(dll);
  return 0;
}
