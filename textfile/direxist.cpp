// direxist: whether a path names an existing file or directory.
#include "exports/setupaid.h"
#include "textfile/file_access.h"

extern "C" int __stdcall direxist(const char* probePath) noexcept {
  if (!probePath) return 0;
  return setupaid::AnsiPathExists(probePath) ? 1 : 0;
}
