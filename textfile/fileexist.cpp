// fileexist: whether a path or pattern matches an entry that passes the
// fixed attribute filter.
#include "exports/owners.h"
#include "exports/setupaid.h"
#include "fileio/file_access.h"
#include "trace/trace.h"

namespace {

constexpr DWORD probeMask =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE;
constexpr DWORD classBits =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY;

// Plain files and hidden entries pass; non-hidden system files and
// directories do not.
bool PassesFilter(DWORD attributes) noexcept {
  return (attributes & classBits) == 0 || (attributes & probeMask & classBits) != 0;
}

// probePattern in the caller's form, ANSI or wide.
template <typename Unit>
int FindPassingEntry(const Unit* probePattern) noexcept {
  setupaid::WidePath pattern;
  if (setupaid::ToWidePath(probePattern, &pattern) != ERROR_SUCCESS) return 0;
  WIN32_FIND_DATAW entry;
  setupaid::UniqueFind search(FindFirstFileW(pattern.get(), &entry));
  if (!search) return 0;
  do {
    if (PassesFilter(entry.dwFileAttributes)) return 1;
  } while (FindNextFileW(search.get(), &entry));
  return 0;
}

}  // namespace

extern "C" int __stdcall fileexist(const char* probePattern) noexcept {
  setupaid::TraceCall trace("fileexist", "p:probePattern", probePattern);
  return trace.Result(probePattern ? FindPassingEntry(probePattern) : 0);
}

extern "C" int __stdcall fileexistW(const wchar_t* probePattern) noexcept {
  setupaid::TraceCall trace("fileexistW", "P:probePattern", probePattern);
  return trace.Result(probePattern ? FindPassingEntry(probePattern) : 0);
}
