// ExtractPath: the quoted value of one preference line.
#include <cstring>
#include <cwchar>

#include "exports/setupaid.h"
#include "textfile/value_extract.h"

extern "C" int __stdcall ExtractPath(const char* sourceLine, char* valueBuffer) noexcept {
  if (!sourceLine || !valueBuffer) return 0;
  return setupaid::ExtractValue(sourceLine, std::strlen(sourceLine), valueBuffer);
}

// wchar_t holds UTF-16 code units here.
extern "C" int __stdcall ExtractPathW(const wchar_t* sourceLine, wchar_t* valueBuffer) noexcept {
  if (!sourceLine || !valueBuffer) return 0;
  return setupaid::ExtractValue(reinterpret_cast<const char16_t*>(sourceLine),
                                std::wcslen(sourceLine), reinterpret_cast<char16_t*>(valueBuffer));
}
