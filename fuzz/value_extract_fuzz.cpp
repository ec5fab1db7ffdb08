// Fuzzes the value extraction and the mail-directory search against plain
// models, and checks that neither writes past the bounds it promises.
// Input: a selector byte, then the line or the file's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "textfile/value_extract.h"

namespace {

constexpr char kUntouched = '\x5a';
constexpr size_t kGuard = 64;

// The value after the first comma's first double quote, up to the next one;
// each pair of backslashes is one backslash, anything else is copied.
std::string ModelValue(const std::string& line) {
  const std::string text = line.substr(0, line.find('\0'));
  const size_t comma = text.find(',');
  if (comma == std::string::npos) return "";
  const size_t open = text.find('"', comma);
  if (open == std::string::npos) return "";
  std::string value;
  for (size_t i = open + 1; i < text.size() && text[i] != '"'; ++i) {
    value += text[i];
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') ++i;
  }
  return value;
}

// GetMailPath as text mode sees the file: CRs dropped, Ctrl-Z ends it, pieces
// of at most 4095 characters that stop after LF; the first piece whose text
// (up to a zero byte) holds "mail.directory" gives the value.
std::string ModelMail(const std::string& file) {
  std::string text;
  for (char c : file) {
    if (c == 26) break;
    if (c != '\r') text += c;
  }
  size_t at = 0;
  while (at < text.size()) {
    size_t stop = at;
    while (stop < text.size() && stop - at < setupaid::kMailLineSize - 1) {
      if (text[stop++] == '\n') break;
    }
    const std::string piece = text.substr(at, stop - at);
    at = stop;
    if (std::string(piece.c_str()).find("mail.directory") != std::string::npos) {
      return ModelValue(piece);
    }
  }
  return "";
}

void CheckExtract(const std::string& line) {
  std::vector<char> buffer(line.size() + kGuard, kUntouched);
  const int count = setupaid::ExtractValue(line.data(), line.size(), buffer.data());
  const std::string expected = ModelValue(line);
  if (count != static_cast<int>(expected.size())) std::abort();
  const size_t written = count ? expected.size() + 1 : 0;
  if (count && (std::memcmp(buffer.data(), expected.data(), expected.size()) != 0 ||
                buffer[expected.size()] != '\0')) {
    std::abort();
  }
  for (size_t i = written; i < buffer.size(); ++i) {
    if (buffer[i] != kUntouched) std::abort();
  }
}

// The W form's rule over units, on the line widened unit for unit (bytes
// above 0x7F become units above 0xFF whose low byte may be a quote, a comma
// or a backslash): the same value, unit for unit, within the same bound.
void CheckExtractUnits(const std::string& line) {
  std::u16string units;
  for (char c : line) {
    const unsigned char b = static_cast<unsigned char>(c);
    units += b < 0x80 ? char16_t(b) : static_cast<char16_t>(0x100 * b + b % 0x60);
  }
  std::vector<char16_t> buffer(units.size() + kGuard, u'\x5a5a');
  const int count = setupaid::ExtractValue(units.data(), units.size(), buffer.data());
  const std::string expected = ModelValue(line);
  if (count != static_cast<int>(expected.size())) std::abort();
  for (size_t i = 0; i < expected.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(expected[i]);
    if (buffer[i] != (b < 0x80 ? char16_t(b) : static_cast<char16_t>(0x100 * b + b % 0x60))) {
      std::abort();
    }
  }
  const size_t written = count ? expected.size() + 1 : 0;
  if (count && buffer[expected.size()] != 0) std::abort();
  for (size_t i = written; i < buffer.size(); ++i) {
    if (buffer[i] != u'\x5a5a') std::abort();
  }
}

void CheckMail(const std::string& file, size_t chunk) {
  std::vector<char> line(setupaid::kMailLineSize, 0);
  // At most 4094 bytes are ever written to the value buffer.
  std::vector<char> value(4094 + kGuard, kUntouched);
  value[0] = '\0';
  setupaid::MailSearch search{line.data(), value.data()};
  bool over = false;
  for (size_t at = 0; at < file.size() && !over; at += chunk) {
    over = setupaid::FeedMailSearch(search, file.data() + at, std::min(chunk, file.size() - at));
  }
  if (!over) setupaid::FinishMailSearch(search);
  for (size_t i = 4094; i < value.size(); ++i) {
    if (value[i] != kUntouched) std::abort();
  }
  if (std::string(value.data()) != ModelMail(file)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] & 1) {
    CheckMail(rest, 1 + (data[0] >> 1));
  } else {
    CheckExtract(rest);
    CheckExtractUnits(rest);
  }
  return 0;
}
