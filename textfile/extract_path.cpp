// ExtractPath: the quoted value of one preference line.
#include <cstring>

#include "exports/setupaid.h"
#include "textfile/value_extract.h"

extern "C" int __stdcall ExtractPath(const char* sourceLine, char* valueBuffer) noexcept {
  if (!sourceLine || !valueBuffer) return 0;
  return setupaid::ExtractValue(sourceLine, std::strlen(sourceLine), valueBuffer);
}
