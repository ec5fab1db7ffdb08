// The rewrite behind SearchReplaceFileLine and SearchReplaceFileLineResult,
// shared with the profile walk.
#ifndef SETUPAID_SEARCH_REPLACE_FILE_LINE_H
#define SETUPAID_SEARCH_REPLACE_FILE_LINE_H

#include <windows.h>

namespace setupaid {

// Lower-cases lineCondition, lineConditionMode, fileCondition and
// fileConditionMode in place, then rewrites the file. Returns ERROR_SUCCESS or
// the Win32 code that stopped the call, with the file as it was.
DWORD EditTextFile(const char* filePath, const char* lineKey, char* lineCondition,
                   char* lineConditionMode, char* fileCondition, char* fileConditionMode,
                   const char* newLine) noexcept;

// Ends the host with status 1 once the runtime's pending stream output is out.
[[noreturn]] void EndHostProcess() noexcept;

// What the reporting exports return for a Win32 code: 0 for ERROR_SUCCESS,
// otherwise HRESULT_FROM_WIN32 of it, which is negative.
int ReportedResult(DWORD error) noexcept;

}  // namespace setupaid

#endif  // SETUPAID_SEARCH_REPLACE_FILE_LINE_H
