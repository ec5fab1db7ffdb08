// The cost of the journal that SETUPAID_JOURNAL names: a 1 KB edit
// (ordinal 14) and a walk over 8 profiles (ordinal 15), each with the
// variable unset and set, alternating in one process; with it set, the
// commit that ends each install (ordinal 34) is timed on its own.
//
//   edit_journal_bench DIR ROUNDS
//
// Prints the medians in ms and the ratios of set to unset.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "exports/setupaid.h"
#include "support/setupaid_test.h"

namespace {

const char kKey[] = "bench.drop.key";
const char kNewLine[] = "user_pref(\"bench.drop.key\", 1);\n";
constexpr int kProfiles = 8;

std::string PrefsText() {
  std::string text = "// Preferences of this profile\r\n";
  for (int i = 0; text.size() < 990; ++i) {
    char line[96];
    std::snprintf(line, sizeof line, "user_pref(\"browser.setting.%05d\", %d);\r\n", i, i);
    text += line;
  }
  return text + "user_pref(\"bench.drop.key\", 1);\r\n";
}

double Median(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return times.empty() ? 0 : times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: edit_journal_bench DIR ROUNDS\n");
    return 2;
  }
  const std::string dir = argv[1];
  const int rounds = std::atoi(argv[2]);
  HMODULE dll = LoadLibraryA("setupaid.dll");
  auto edit = reinterpret_cast<PFN_SearchReplaceFileLineResult>(
      GetProcAddress(dll, "SearchReplaceFileLineResult"));
  auto walk = reinterpret_cast<PFN_UpdateUsersPrefsJsKVResult>(
      GetProcAddress(dll, "UpdateUsersPrefsJsKVResult"));
  auto commit = reinterpret_cast<PFN_CommitEdits>(GetProcAddress(dll, "CommitEdits"));
  if (!edit || !walk || !commit) return 2;
  const std::string text = PrefsText();
  const std::string file = dir + "\\prefs.js";
  const std::string install = dir + "\\walk\\";
  const std::string journal = dir + "\\journal";
  if (!setupaid_test::WriteFileBytes(file, text) || !CreateDirectoryA(install.c_str(), nullptr) ||
      !setupaid_test::InstallKvStore(install)) {
    return 3;
  }
  std::string list = "!nolog\r\n";
  for (int p = 0; p < kProfiles; ++p) {
    const std::string profile = install + "p" + std::to_string(p);
    if (!CreateDirectoryA(profile.c_str(), nullptr) ||
        !setupaid_test::WriteFileBytes(profile + "\\prefs.js", text)) {
      return 3;
    }
    list += "p" + std::to_string(p) + "=" + profile + "\r\n";
  }
  if (!setupaid_test::WriteFileBytes(install + "kvstore.txt", list)) return 3;

  char empty[4][1] = {{0}, {0}, {0}, {0}};
  std::vector<double> editOff, editOn, editCommit, walkOff, walkOn, walkCommit;
  for (int i = 0; i < rounds; ++i) {
    for (int on = 0; on < 2; ++on) {
      SetEnvironmentVariableA("SETUPAID_JOURNAL", on ? journal.c_str() : nullptr);
      double start = setupaid_test::NowMs();
      if (edit(file.c_str(), kKey, empty[0], empty[1], empty[2], empty[3], kNewLine) != 0) return 4;
      double end = setupaid_test::NowMs();
      (on ? editOn : editOff).push_back(end - start);
      if (on) {
        if (commit(journal.c_str()) != 0) return 4;
        editCommit.push_back(setupaid_test::NowMs() - end);
      }
      if (i % 3) continue;  // the walk takes a third of the rounds
      start = setupaid_test::NowMs();
      if (walk(install.c_str(), kKey, empty[0], empty[1], empty[2], empty[3], kNewLine) != 0) {
        return 4;
      }
      end = setupaid_test::NowMs();
      (on ? walkOn : walkOff).push_back(end - start);
      if (on) {
        if (commit(journal.c_str()) != 0) return 4;
        walkCommit.push_back(setupaid_test::NowMs() - end);
      }
    }
  }
  SetEnvironmentVariableA("SETUPAID_JOURNAL", nullptr);
  std::printf("1 KB edit, %d rounds: unset_ms=%.3f set_ms=%.3f ratio=%.2f commit_ms=%.3f\n", rounds,
              Median(editOff), Median(editOn), Median(editOn) / Median(editOff),
              Median(editCommit));
  std::printf("walk of 8, %zu rounds: unset_ms=%.3f set_ms=%.3f ratio=%.2f commit_ms=%.3f\n",
              walkOff.size(), Median(walkOff), Median(walkOn), Median(walkOn) / Median(walkOff),
              Median(walkCommit));
  FreeLibrary(dll);
  return 0;
}
