// direxist: whether a path names an existing file or directory.
#include "exports/setupaid.h"
#include "fileio/file_access.h"

extern "C" int __stdcall direxist(const char* probePath) noexcept {
  if (!probePath) return 0;
  return setupaid::PathExists(probePath) ? 1 : 0;
}

extern "C" int __stdcall direxistW(const wchar_t* probePath) noexcept {
  if (!probePath) return 0;
  return setupaid::PathExists(probePath) ? 1 : 0;
}
