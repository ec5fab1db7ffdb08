// The same rewrite as SearchReplaceFileLine through the portable core, with
// POSIX files: read, write a temporary file beside it, flush, rename over it.
// usage: search_replace_native FILE LINEKEY NEWLINE   (NEWLINE gets an LF added)
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "textfile/line_edit.h"

namespace {

using Clock = std::chrono::steady_clock;

bool WriteAll(void* context, const char* bytes, size_t count) {
  const int fd = *static_cast<int*>(context);
  while (count > 0) {
    const ssize_t written = write(fd, bytes, count);
    if (written <= 0) return false;
    bytes += written;
    count -= static_cast<size_t>(written);
  }
  return true;
}

bool Count(void* context, const char*, size_t count) {
  *static_cast<size_t*>(context) += count;
  return true;
}

double Ms(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: search_replace_native FILE LINEKEY NEWLINE\n");
    return 2;
  }
  const Clock::time_point start = Clock::now();
  const std::string path = argv[1];
  const std::string temp = path + ".tmp";
  const std::string newLine = std::string(argv[3]) + "\n";
  const setupaid::LineEditTexts texts{argv[2], "", "", "", "", newLine.c_str()};

  const int in = open(path.c_str(), O_RDONLY);
  if (in < 0) return 1;
  setupaid::LineList list;
  const off_t size = lseek(in, 0, SEEK_END);
  lseek(in, 0, SEEK_SET);
  if (size > 0) list.text.reserve(static_cast<size_t>(size));
  std::vector<char> chunk(1 << 20);
  for (;;) {
    const ssize_t got = read(in, chunk.data(), chunk.size());
    if (got < 0) return 1;
    if (got == 0 || !setupaid::AppendFileBytes(list, chunk.data(), static_cast<size_t>(got))) break;
  }
  setupaid::EndFileBytes(list);
  close(in);
  const Clock::time_point read = Clock::now();

  // The rules alone on the text in memory, to tell their share from the
  // system's; left out of core_ms.
  size_t edited = 0;
  setupaid::WriteLineEdit(list, texts, Count, &edited);
  const Clock::time_point rules = Clock::now();

  int out = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (out < 0) return 1;
  const bool kept = setupaid::WriteLineEdit(list, texts, WriteAll, &out);
  const Clock::time_point written = Clock::now();
  if (!kept || fsync(out) != 0 || close(out) != 0 || rename(temp.c_str(), path.c_str()) != 0) {
    unlink(temp.c_str());
    return 1;
  }
  const Clock::time_point done = Clock::now();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("core_ms=%.1f read_ms=%.1f rules_ms=%.1f write_ms=%.1f flush_ms=%.1f maxrss_kb=%ld\n",
              Ms(start, done) - Ms(read, rules), Ms(start, read), Ms(read, rules),
              Ms(rules, written), Ms(written, done), usage.ru_maxrss);
  return 0;
}
