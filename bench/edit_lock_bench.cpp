// Times editors that append to one file at once through a given setupaid.dll:
// writes FILE afresh with three lines, starts EDITORS line_appender processes
// (from the tests, beside this program) that make COUNT calls each, lets them
// go together once all are loaded, and times them from then to the last one's
// end. Prints the milliseconds, the calls that did not answer 0, and how many
// of the appended lines the file holds.
// usage: edit_lock_bench DLL FILE EDITORS COUNT
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "exports/owners.h"
#include "support/setupaid_test.h"

using namespace setupaid_test;

namespace {

const char kOld[] = "user_pref(\"a\", 1);\r\nuser_pref(\"b\", 2);\r\nuser_pref(\"c\", 3);\r\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: edit_lock_bench DLL FILE EDITORS COUNT\n");
    return 2;
  }
  const std::string dll = argv[1], file = argv[2];
  const int editors = std::atoi(argv[3]);
  const int count = std::atoi(argv[4]);
  if (!WriteFileBytes(file, kOld)) {
    std::fprintf(stderr, "edit_lock_bench: cannot write %s\n", file.c_str());
    return 3;
  }
  NamedEvent go(true);
  std::vector<NamedEvent> ready(editors);
  std::vector<setupaid::UniqueProcessInformation> children(editors);
  for (int i = 0; i < editors; ++i) {
    const std::string line = QuoteArg(BinDir() + "line_appender.exe") + " --ready " +
                             ready[i].name + " --go " + go.name + " " + QuoteArg(dll) + " " +
                             QuoteArg(file) + " e" + std::to_string(i) + " 1 " +
                             std::to_string(count);
    if (!StartProcess(line, &children[i]) ||
        WaitForSingleObject(ready[i].handle.get(), 30000) != WAIT_OBJECT_0) {
      std::fprintf(stderr, "edit_lock_bench: editor %d did not start\n", i);
      return 4;
    }
  }
  const double start = NowMs();
  SetEvent(go.handle.get());
  unsigned long failed = 0;
  for (const setupaid::UniqueProcessInformation& child : children) {
    failed += WaitForExit(child, 600000);
  }
  const double took = NowMs() - start;

  std::string text;
  if (!ReadFileBytes(file, &text)) return 3;
  std::set<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find("\r\n", at);
    if (end == std::string::npos) end = text.size();
    lines.insert(text.substr(at, end - at));
    at = end + 2;
  }
  int present = 0;
  for (int i = 0; i < editors; ++i) {
    for (int n = 1; n <= count; ++n) {
      present += lines.count("e" + std::to_string(i) + " 0 " + std::to_string(n));
    }
  }
  std::printf("wall_ms=%.0f failed_calls=%lu lines=%d expected=%d\n", took, failed, present,
              editors * count);
  return 0;
}
