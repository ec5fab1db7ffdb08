// direxist: whether a path names an existing file or directory.
#include "exports/setupaid.h"

extern "C" int __stdcall direxist(const char* probePath) noexcept {
  if (!probePath) return 0;
  return GetFileAttributesA(probePath) != INVALID_FILE_ATTRIBUTES ? 1 : 0;
}
