// The line edit on bytes in memory, for callers with the exception runtime;
// apart from the rules so that the DLL never links std::string.
#include <new>
#include <string>

#include "textfile/line_edit.h"

namespace setupaid {

std::string EditFileBytes(std::string_view fileBytes, const LineEditTexts& texts) {
  LineList list;
  if (!list.text.reserve(fileBytes.size())) throw std::bad_alloc();
  AppendFileBytes(list, fileBytes.data(), fileBytes.size());
  EndFileBytes(list);
  std::string output;
  const bool written = WriteLineEdit(
      list, texts,
      [](void* context, const char* bytes, size_t count) {
        static_cast<std::string*>(context)->append(bytes, count);
        return true;
      },
      &output);
  if (!written) throw std::bad_alloc();
  return output;
}

}  // namespace setupaid
