// ExtractPath: the quoted value of one preference line.
#include <cstring>
#include <cwchar>

#include "exports/setupaid.h"
#include "textfile/value_extract.h"
#include "trace/trace.h"

// No capacity for valueBuffer reaches ExtractValue, so the caller must supply enough room for the
// value.
extern "C" int __stdcall ExtractPath(const char* sourceLine, char* valueBuffer) noexcept {
  setupaid::TraceCall trace("ExtractPath", "t:sourceLine", sourceLine);
  // Tested before strlen, which must not get a null; this exit leaves valueBuffer untouched.
  if (!sourceLine || !valueBuffer) return trace.Result(0);
  return trace.Result(setupaid::ExtractValue(sourceLine, std::strlen(sourceLine), valueBuffer));
}

// wchar_t holds UTF-16 code units here.
extern "C" int __stdcall ExtractPathW(const wchar_t* sourceLine, wchar_t* valueBuffer) noexcept {
  setupaid::TraceCall trace("ExtractPathW", "T:sourceLine", sourceLine);
  if (!sourceLine || !valueBuffer) return trace.Result(0);
  // The casts convert nothing, as both types are 16 bits wide on Windows; wcslen counts units, so
  // a surrogate pair adds 2.
  return trace.Result(setupaid::ExtractValue(reinterpret_cast<const char16_t*>(sourceLine),
                                             std::wcslen(sourceLine),
                                             reinterpret_cast<char16_t*>(valueBuffer)));
}
