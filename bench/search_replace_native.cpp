// The same rewrite as SearchReplaceFileLine through the portable core, with
// POSIX files: the streamed edit reads the file, writes a temporary file
// beside it (flushed by a second thread every 4 MB, as the DLL does), flushes
// it and renames it over the original.
// usage: search_replace_native FILE LINEKEY NEWLINE   (NEWLINE gets an LF added)
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "textfile/line_edit.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kBackgroundFlushBytes = 4 << 20;

struct Output {
  int fd;
  size_t unflushed = 0;
  std::mutex lock;
  std::condition_variable wake;
  bool flush = false, stop = false;
};

void FlushInBackground(Output* out) {
  std::unique_lock<std::mutex> held(out->lock);
  for (;;) {
    out->wake.wait(held, [out] { return out->flush || out->stop; });
    if (out->stop) return;
    out->flush = false;
    held.unlock();
    fdatasync(out->fd);
    held.lock();
  }
}

bool WriteAll(void* context, const char* bytes, size_t count) {
  Output* out = static_cast<Output*>(context);
  out->unflushed += count;
  while (count > 0) {
    const ssize_t written = write(out->fd, bytes, count);
    if (written <= 0) return false;
    bytes += written;
    count -= static_cast<size_t>(written);
  }
  if (out->unflushed >= kBackgroundFlushBytes) {
    out->unflushed = 0;
    std::lock_guard<std::mutex> held(out->lock);
    out->flush = true;
    out->wake.notify_one();
  }
  return true;
}

bool Count(void* context, const char*, size_t count) {
  *static_cast<size_t*>(context) += count;
  return true;
}

bool ReadAt(void* context, uint64_t offset, char* bytes, size_t count, size_t* got) {
  const ssize_t n = pread(*static_cast<int*>(context), bytes, count, static_cast<off_t>(offset));
  if (n < 0) return false;
  *got = static_cast<size_t>(n);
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
  const std::string path = argv[1];
  const std::string temp = path + ".tmp";
  const std::string newLine = std::string(argv[3]) + "\n";
  const setupaid::LineEditTexts texts{argv[2], "", "", "", "", newLine.c_str()};
  int in = open(path.c_str(), O_RDONLY);
  if (in < 0) return 1;

  // The rules and the reading alone, with the output thrown away, to tell
  // their share from the writing's; left out of core_ms.
  const Clock::time_point scanStart = Clock::now();
  size_t edited = 0;
  setupaid::StreamLineEdit(ReadAt, &in, texts, Count, &edited, nullptr);
  const Clock::time_point scanned = Clock::now();

  const Clock::time_point start = Clock::now();
  Output out;
  out.fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (out.fd < 0) return 1;
  std::thread flusher(FlushInBackground, &out);
  const bool kept = setupaid::StreamLineEdit(ReadAt, &in, texts, WriteAll, &out, nullptr) ==
                    setupaid::StreamResult::kDone;
  {
    std::lock_guard<std::mutex> held(out.lock);
    out.stop = true;
    out.wake.notify_one();
  }
  flusher.join();
  const Clock::time_point written = Clock::now();
  if (!kept || fsync(out.fd) != 0 || close(out.fd) != 0 || close(in) != 0 ||
      rename(temp.c_str(), path.c_str()) != 0) {
    unlink(temp.c_str());
    return 1;
  }
  const Clock::time_point done = Clock::now();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("core_ms=%.1f rules_ms=%.1f write_ms=%.1f flush_ms=%.1f maxrss_kb=%ld\n",
              Ms(start, done), Ms(scanStart, scanned), Ms(start, written), Ms(written, done),
              usage.ru_maxrss);
  return 0;
}
