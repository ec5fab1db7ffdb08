// GetMailPath: the mail directory that a preferences file records.
#include "exports/owners.h"
#include "exports/setupaid.h"
#include "textfile/value_extract.h"

namespace {

// Raw bytes are read in blocks as large as the line buffer.
constexpr DWORD kReadBlock = 4096;

// Leaves the value of the file's first "mail.directory" piece in
// valueBuffer, which holds the empty string on entry and keeps it when
// nothing is found.
void SearchMailPath(const char* prefsPath, char* valueBuffer) noexcept {
  setupaid::UniqueHeap line(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, setupaid::kMailLineSize));
  if (!line) return;
  setupaid::UniqueFile file(CreateFileA(prefsPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN,
                                        nullptr));
  if (!file) return;
  setupaid::MailSearch search{static_cast<char*>(line.get()), valueBuffer};
  char block[kReadBlock];
  for (;;) {
    DWORD got = 0;
    // A read error ends the search like the end of the file, but the
    // unfinished piece is not tested.
    if (!ReadFile(file.get(), block, sizeof block, &got, nullptr)) return;
    if (got == 0) {
      setupaid::FinishMailSearch(search);
      return;
    }
    if (setupaid::FeedMailSearch(search, block, got)) return;
  }
}

}  // namespace

extern "C" int __stdcall GetMailPath(const char* prefsPath, char* valueBuffer) noexcept {
  if (!valueBuffer) return 0;
  valueBuffer[0] = '\0';
  if (prefsPath) SearchMailPath(prefsPath, valueBuffer);
  return 0;
}
