// Times UpdateUsersPrefsJsKV over generated profiles: for each count given,
// lays out that many profiles with a small prefs.js and the stand-in
// kvstore32.dll with its companion (call log off), walks them three times and
// reports the median.
// usage: profile_walk_bench.exe COUNT...
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "exports/setupaid.h"
#include "support/setupaid_test.h"

using setupaid_test::BinDir;
using setupaid_test::RemoveTree;
using setupaid_test::WriteFileBytes;

namespace {

const char kPrefs[] =
    "// Preferences of this profile\r\n"
    "user_pref(\"browser.startup.homepage\", \"about:home\");\r\n"
    "user_pref(\"browser.download.dir\", \"C:\\\\Downloads\");\r\n"
    "user_pref(\"mail.check_time\", 10);\r\n"
    "user_pref(\"network.proxy.type\", 4);\r\n";

// Lays out count profiles under dir; returns false on any failure.
bool LayOut(const std::string& dir, int count) {
  RemoveTree(dir);
  if (!CreateDirectoryA(dir.c_str(), nullptr)) return false;
  // The stand-in and its companion library.
  if (!setupaid_test::InstallKvStore(dir + "\\")) return false;
  std::string list = "!nolog\r\n";
  for (int i = 0; i < count; ++i) {
    // A hundred profiles a directory: Wine's lookups in one huge directory
    // would time the layout, not the walk.
    char bucket[16], name[16];
    std::snprintf(bucket, sizeof bucket, "b%03d", i / 100);
    std::snprintf(name, sizeof name, "p%05d", i);
    const std::string profile = dir + "\\" + bucket + "\\" + name;
    if (i % 100 == 0 && !CreateDirectoryA((dir + "\\" + bucket).c_str(), nullptr)) return false;
    if (!CreateDirectoryA(profile.c_str(), nullptr)) return false;
    if (!WriteFileBytes(profile + "\\prefs.js", kPrefs)) return false;
    list += std::string(name) + "=" + profile + "\r\n";
  }
  return WriteFileBytes(dir + "\\kvstore.txt", list);
}

}  // namespace

int main(int argc, char** argv) {
  HMODULE dll = LoadLibraryA((BinDir() + "setupaid.dll").c_str());
  auto walk = reinterpret_cast<PFN_UpdateUsersPrefsJsKV>(
      dll ? GetProcAddress(dll, "UpdateUsersPrefsJsKV") : nullptr);
  if (!walk) {
    std::fprintf(stderr, "cannot load UpdateUsersPrefsJsKV from setupaid.dll\n");
    return 1;
  }
  std::vector<double> medians;
  for (int a = 1; a < argc; ++a) {
    const int count = std::atoi(argv[a]);
    const std::string dir = BinDir() + "profile_walk_" + argv[a];
    const double layStart = setupaid_test::NowMs();
    if (!LayOut(dir, count)) {
      std::fprintf(stderr, "cannot lay out %d profiles in %s\n", count, dir.c_str());
      return 1;
    }
    const double layMs = setupaid_test::NowMs() - layStart;
    std::vector<double> runs;
    for (int run = 0; run < 3; ++run) {
      char empty1[] = "", empty2[] = "", empty3[] = "", empty4[] = "";
      const double start = setupaid_test::NowMs();
      const int result =
          walk(dir.c_str(), "\"browser.startup.homepage\"", empty1, empty2, empty3, empty4,
               "user_pref(\"browser.startup.homepage\", \"https://intranet.example.com/\");\n");
      runs.push_back(setupaid_test::NowMs() - start);
      if (result != 0) {
        std::fprintf(stderr, "walk returned %d\n", result);
        return 1;
      }
    }
    std::sort(runs.begin(), runs.end());
    medians.push_back(runs[1]);
    std::printf(
        "%6d profiles: walk %8.1f ms (median of 3; %.1f to %.1f), %6.1f us a profile"
        " (layout %.0f ms)\n",
        count, runs[1], runs[0], runs[2], 1000.0 * runs[1] / count, layMs);
    std::fflush(stdout);
    RemoveTree(dir);
  }
  if (medians.size() >= 2) {
    std::printf("ratio %s/%s profiles: %.2f\n", argv[argc - 1], argv[1],
                medians.back() / medians.front());
  }
  FreeLibrary(dll);
  return 0;
}
