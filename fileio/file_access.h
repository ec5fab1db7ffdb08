// The file layer of the text-file exports: paths for the wide file functions
// (so that a path may be longer than MAX_PATH), and file steps that wait out
// another program's brief hold on a file instead of failing at once.
#ifndef SETUPAID_FILE_ACCESS_H
#define SETUPAID_FILE_ACCESS_H

#include <windows.h>

#include <cstddef>

#include "exports/owners.h"
#include "fileio/folder.h"
#include "fileio/retry_schedule.h"
#include "trace/trace.h"

namespace setupaid {

// The most characters a path may have, its terminating NUL included.
constexpr DWORD kLongPathSize = 32768;

// A replacement's name: "~sa", 16 hex digits, '-', the kept name or a whole
// one of up to 64 characters, '-', 16 hex digits of its hash, ".tmp", NUL.
constexpr size_t kReplacementNameSize = 3 + kUniqueDigits + 1 + 64 + 1 + 16 + 4 + 1;

// A path for the wide file functions, in a heap block of kLongPathSize
// characters; empty (get() null) until a conversion fills it.
struct WidePath {
  UniqueHeap block;
  const wchar_t* get() const noexcept { return static_cast<const wchar_t*>(block.get()); }
  wchar_t* text() noexcept { return static_cast<wchar_t*>(block.get()); }
};

// The code page that the ANSI file functions use: the ANSI code page, or the
// OEM code page after SetFileApisToOEM.
UINT FileApiCodePage();

// Converts an ANSI path from the code page that the ANSI file functions use.
// A path longer than MAX_PATH becomes the \\?\ form of its full path; a
// shorter one, or one already in that form, is kept as written, so relative
// paths, '/', '.' and '..' mean what they meant to the ANSI functions.
// Returns ERROR_SUCCESS or a Win32 code; null reads as the empty path.
DWORD ToWidePath(const char* path, WidePath* wide);

// Takes a Unicode caller's path as ToWidePath takes an ANSI one, with no code
// page between: a path longer than MAX_PATH becomes the \\?\ form of its
// full path, a shorter one is kept as written.
DWORD ToWidePath(const wchar_t* path, WidePath* wide);

// Converts a caller's path as ToWidePath does, then to its full path, so
// that it names the same file from any current folder; a block that *full
// holds already is used again. Returns ERROR_SUCCESS or a Win32 code.
DWORD ToFullWidePath(const char* path, WidePath* full);
DWORD ToFullWidePath(const wchar_t* path, WidePath* full);

// Whether the path, in the caller's form, names an existing file or
// directory.
bool PathExists(const char* path);
bool PathExists(const wchar_t* path);

// A caller's text brought into the encoding of a file, zero-terminated, in
// *converted; null stays null. Returns ERROR_SUCCESS or a Win32 code.
// From the code page of the ANSI file functions to UTF-16:
DWORD AnsiToUtf16(const char* text, UniqueHeap* converted);
// From UTF-16 to UTF-8:
DWORD Utf16ToUtf8(const wchar_t* text, UniqueHeap* converted);

// Decodes count bytes of a file's text into out (capacity units, a zero
// included): as UTF-8 where they are valid UTF-8, else in the code page of
// the ANSI file functions (an older file). Returns the units written before
// the zero.
int DecodeFileText(const char* bytes, int count, wchar_t* out, int capacity);

// Whether another program's hold on a file can explain the error: a sharing
// or lock violation, or access denied (a held file cannot be replaced).
bool IsTransientError(DWORD error);

// The retry budget of one call, counted from its start.
struct RetryBudget {
  ULONGLONG start = GetTickCount64();
  unsigned retries = 0;  // the pauses taken, for a caller that reports its wait
};

// What is left of the budget, in milliseconds; 0 once it is spent.
inline DWORD RemainingMs(const RetryBudget& budget) {
  const ULONGLONG spent = GetTickCount64() - budget.start;
  return spent < kRetryBudgetMs ? static_cast<DWORD>(kRetryBudgetMs - spent) : 0;
}

// Runs step, a callable returning ERROR_SUCCESS or a Win32 code, until it
// returns anything but a transient error or the budget is spent, pausing
// between tries by the schedule. Returns the last result.
template <typename Step>
DWORD Retried(RetryBudget& budget, Step&& step) {
  for (unsigned failures = 1;; ++failures) {
    const DWORD error = step();
    if (!IsTransientError(error)) return error;
    const unsigned pause = RetryPause(failures, GetTickCount64() - budget.start);
    if (pause == kNoRetry) return TraceBudgetSpent(error, kRetryBudgetMs);
    TraceRetry(error, pause);
    ++budget.retries;
    Sleep(pause);
  }
}

// Opens an existing file, retried; a directory is refused at once with
// ERROR_ACCESS_DENIED. Returns ERROR_SUCCESS or the Win32 code of the last try.
DWORD OpenExisting(const wchar_t* path, DWORD access, DWORD share, RetryBudget& budget,
                   UniqueFile* file);

// Reads up to count bytes from offset on, retried; *got is 0 at or past the
// end of the file. Moves the file pointer.
DWORD ReadAt(HANDLE file, unsigned long long offset, void* bytes, DWORD count, DWORD* got,
             RetryBudget& budget);

// Writes all count bytes, each write retried; a short write is
// ERROR_WRITE_FAULT.
DWORD WriteAll(HANDLE file, const void* bytes, size_t count, RetryBudget& budget);

// The DACL of an open file (opened with READ_CONTROL), self-relative, in
// `room` when it fits (the first try), else in `heap`, a block of its size;
// `descriptor` points at it.
struct FileDacl {
  alignas(8) char room[1024];
  UniqueHeap heap;
  void* descriptor = nullptr;
};

// Reads the DACL of file into *dacl. Returns ERROR_SUCCESS or a Win32 code.
DWORD ReadFileDacl(HANDLE file, FileDacl* dacl);

// A new file beside another, written to take its place. Unless it is put in
// place, it is removed when it goes out of scope, whatever holds it.
//
// Its name is "~sa<16 hex digits>-<name>.tmp", after the name of the file it
// replaces (a name of over 64 characters gives its first 40 and a hash of
// it), the digits drawn at random, so that no one can plant an entry of
// that name beforehand. Only an editor that holds the file's edit lock
// makes one, so a file of that form that is there already was left by an
// editor that died (killed, a crash, a power cut): the editor that meets it
// removes it, when it is a plain file of its own (RemoveInFolder).
struct Replacement {
  wchar_t name[kReplacementNameSize];
  UniqueTempFile file;  // open for writing; others may read it
};

// Creates an empty replacement for the file `name` of folder, with the DACL
// of original, open for writing, and removes what dead editors of that file
// left beside it. The caller holds the file's edit lock. Returns
// ERROR_SUCCESS or a Win32 code.
DWORD CreateReplacement(HANDLE original, const Folder& folder, const wchar_t* name,
                        RetryBudget& budget, Replacement* replacement);

// Creates an empty replacement as CreateReplacement does, with the DACL of
// the self-relative security descriptor security (a kept original's);
// original is the file it replaces, open with at least
// FILE_READ_ATTRIBUTES.
DWORD CreateReplacementWithDacl(HANDLE original, void* security, const Folder& folder,
                                const wchar_t* name, RetryBudget& budget, Replacement* replacement);

// Gives a written replacement the original's creation time and the
// attributes that a rewrite keeps (given as the original's attribute word),
// and flushes it. Returns ERROR_SUCCESS or a Win32 code.
DWORD FinishReplacement(Replacement& replacement, const FILETIME& creationTime, DWORD attributes);

// Puts a finished replacement in the place of the file `name` of folder,
// atomically. Returns ERROR_SUCCESS or a Win32 code; the replacement is then
// removed as it goes out of scope, and the file keeps its content.
DWORD PutReplacementInPlace(Replacement& replacement, const Folder& folder, const wchar_t* name,
                            RetryBudget& budget);

}  // namespace setupaid

#endif  // SETUPAID_FILE_ACCESS_H
