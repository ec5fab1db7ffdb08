// The streamed edit of a file by the portable core, natively, written to the
// standard output: what SearchReplaceFileLine must leave in the file.
// usage: native_edit FILE LINEKEY LINECONDITION LINEMODE FILECONDITION FILEMODE NEWLINE
//   (NEWLINE as written, with \n standing for LF)
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "textfile/line_edit.h"

namespace {

bool ReadAt(void* context, uint64_t offset, char* bytes, size_t count, size_t* got) {
  const ssize_t n = pread(*static_cast<int*>(context), bytes, count, static_cast<off_t>(offset));
  if (n < 0) return false;
  *got = static_cast<size_t>(n);
  return true;
}

bool WriteOut(void*, const char* bytes, size_t count) {
  while (count > 0) {
    const ssize_t written = write(1, bytes, count);
    if (written <= 0) return false;
    bytes += written;
    count -= static_cast<size_t>(written);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 8) {
    std::fprintf(stderr,
                 "usage: native_edit FILE LINEKEY LINECONDITION LINEMODE FILECONDITION FILEMODE "
                 "NEWLINE\n");
    return 2;
  }
  std::string newLine;
  for (const char* c = argv[7]; *c; ++c) {
    if (c[0] == '\\' && c[1] == 'n') {
      newLine += '\n';
      ++c;
    } else {
      newLine += *c;
    }
  }
  int file = open(argv[1], O_RDONLY);
  if (file < 0) return 1;
  const setupaid::LineEditTexts texts{argv[2], argv[3], argv[4], argv[5], argv[6], newLine.c_str()};
  const setupaid::StreamResult result =
      setupaid::StreamLineEdit(ReadAt, &file, texts, WriteOut, nullptr, nullptr);
  close(file);
  return result == setupaid::StreamResult::kDone ? 0 : 1;
}
