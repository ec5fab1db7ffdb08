// GetMailPath: the mail directory that a preferences file records.
#include "exports/owners.h"
#include "exports/setupaid.h"
#include "fileio/file_access.h"
#include "textfile/value_extract.h"
#include "trace/trace.h"

namespace {

// Raw bytes are read in blocks as large as the line buffer.
constexpr DWORD kReadBlock = 4096;

// Leaves the value of the first "mail.directory" piece of the file at
// prefsPath (ANSI or wide) in valueBuffer, as the file's bytes; it holds the
// empty string on entry and keeps it when nothing is found. A file that
// another program holds for a moment is waited for, within the retry budget.
template <typename Unit>
void SearchMailPath(const Unit* prefsPath, char* valueBuffer) noexcept {
  setupaid::RetryBudget budget;
  setupaid::UniqueHeap line(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, setupaid::kMailLineSize));
  if (!line) return;
  setupaid::WidePath path;
  if (setupaid::ToWidePath(prefsPath, &path) != ERROR_SUCCESS) return;
  setupaid::UniqueFile file;
  if (setupaid::OpenExisting(path.get(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, budget,
                             &file) != ERROR_SUCCESS) {
    return;
  }
  setupaid::MailSearch search{static_cast<char*>(line.get()), valueBuffer};
  char block[kReadBlock];
  for (unsigned long long offset = 0;;) {
    DWORD got = 0;
    // A read error ends the search like the end of the file, but the
    // unfinished piece is not tested.
    if (setupaid::ReadAt(file.get(), offset, block, sizeof block, &got, budget) != ERROR_SUCCESS) {
      return;
    }
    offset += got;
    if (got == 0) {
      setupaid::FinishMailSearch(search);
      return;
    }
    if (setupaid::FeedMailSearch(search, block, got)) return;
  }
}

}  // namespace

extern "C" int __stdcall GetMailPath(const char* prefsPath, char* valueBuffer) noexcept {
  setupaid::TraceCall trace("GetMailPath", "p:prefsPath", prefsPath);
  if (!valueBuffer) return trace.Result(0);
  valueBuffer[0] = '\0';
  if (prefsPath) SearchMailPath(prefsPath, valueBuffer);
  setupaid::TraceEvent("value").Path("mailPath", valueBuffer);
  return trace.Result(0);
}

// The value's bytes are decoded from UTF-8, or from the ANSI code page where
// they are no UTF-8; as many units as there were bytes at most.
extern "C" int __stdcall GetMailPathW(const wchar_t* prefsPath, wchar_t* valueBuffer) noexcept {
  setupaid::TraceCall trace("GetMailPathW", "P:prefsPath", prefsPath);
  if (!valueBuffer) return trace.Result(0);
  valueBuffer[0] = L'\0';
  if (!prefsPath) return trace.Result(0);
  char value[setupaid::kMailLineSize];
  value[0] = '\0';
  SearchMailPath(prefsPath, value);
  setupaid::DecodeFileText(value, lstrlenA(value), valueBuffer, setupaid::kMailLineSize - 1);
  setupaid::TraceEvent("value").Path("mailPath", valueBuffer);
  return trace.Result(0);
}
