// The rewrite behind SearchReplaceFileLine and SearchReplaceFileLineResult,
// and their W forms, shared with the profile walk.
#ifndef SETUPAID_SEARCH_REPLACE_FILE_LINE_H
#define SETUPAID_SEARCH_REPLACE_FILE_LINE_H

#include <windows.h>

namespace setupaid {

struct Folder;

// Arguments 2 to 7 of an edit as the caller passes them: an ANSI caller's
// bytes in the code page of the ANSI file functions (char), or a Unicode
// caller's UTF-16 (wchar_t). An ANSI caller's arguments 3 to 6 are
// lower-cased in place; a Unicode caller's are lowered in copies.
template <typename Unit>
struct EditArgumentsOf {
  const Unit* lineKey;
  Unit* lineCondition;
  Unit* lineConditionMode;
  Unit* fileCondition;
  Unit* fileConditionMode;
  const Unit* newLine;
};
using EditArguments = EditArgumentsOf<char>;
using EditArgumentsW = EditArgumentsOf<wchar_t>;

// Lower-cases lineCondition, lineConditionMode, fileCondition and
// fileConditionMode (A to Z only; an ANSI caller's in place, a Unicode
// caller's in copies of its own), then rewrites the file at
// filePath, an ANSI or a wide path, with the texts brought into the file's
// encoding. Returns ERROR_SUCCESS or the Win32 code that stopped the call,
// with the file as it was; *unchanged, when given, says whether the edit
// left the file as it was because it changed nothing.
DWORD EditTextFile(const char* filePath, const EditArguments& arguments,
                   bool* unchanged = nullptr) noexcept;
DWORD EditTextFile(const char* filePath, const EditArgumentsW& arguments,
                   bool* unchanged = nullptr) noexcept;
DWORD EditTextFile(const wchar_t* filePath, const EditArgumentsW& arguments,
                   bool* unchanged = nullptr) noexcept;

// A host's look at the file that an edit holds, before the edit makes
// anything: its folder, open by handle, the file's name there, the file
// open for reading (READ_CONTROL included) with its edit lock taken, and
// how long the open waited for another program's hold on it (0 when it did
// not wait). A host that keeps the original reads it through that handle,
// the one the edit then replaces. Any code but ERROR_SUCCESS stops the edit
// with that code, changing nothing.
struct HeldFileHook {
  DWORD (*held)(void* context, Folder& folder, const wchar_t* name, HANDLE file, DWORD waitedMs);
  void* context;
};

// EditTextFile with hook called once the file is held.
DWORD EditTextFile(const char* filePath, const EditArguments& arguments, bool* unchanged,
                   const HeldFileHook* hook) noexcept;
DWORD EditTextFile(const char* filePath, const EditArgumentsW& arguments, bool* unchanged,
                   const HeldFileHook* hook) noexcept;
DWORD EditTextFile(const wchar_t* filePath, const EditArgumentsW& arguments, bool* unchanged,
                   const HeldFileHook* hook) noexcept;

// Ends the host with status 1 once the runtime's pending stream output is
// out; error is the failure's Win32 code, for the trace.
[[noreturn]] void EndHostProcess(DWORD error) noexcept;

// The trace's names of the edit's arguments (trace/trace.h), for the ANSI
// and the W forms.
constexpr char kEditTraceArguments[] =
    "p:filePath t:lineKey t:lineCondition t:lineConditionMode t:fileCondition t:fileConditionMode "
    "t:newLine";
constexpr char kEditTraceArgumentsW[] =
    "P:filePath T:lineKey T:lineCondition T:lineConditionMode T:fileCondition T:fileConditionMode "
    "T:newLine";

// What the reporting exports return for a Win32 code: 0 for ERROR_SUCCESS,
// otherwise HRESULT_FROM_WIN32 of it, which is negative.
int ReportedResult(DWORD error) noexcept;

}  // namespace setupaid

#endif  // SETUPAID_SEARCH_REPLACE_FILE_LINE_H
