// One table of preference lines and the value each gives, checked against
// the core rule and against the DLL's export.
#ifndef SETUPAID_VALUE_EXTRACT_CASES_H
#define SETUPAID_VALUE_EXTRACT_CASES_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace setupaid_cases {

struct ExtractCase {
  const char* name;
  const char* line;
  const char* value;  // what the buffer holds; unused when count is 0
  int count;
};

const ExtractCase kExtractCases[] = {
    {"worked example",
     R"x(user_pref("mail.directory", "C:\\Mail\\Box");)x"
     "\n",
     R"x(C:\Mail\Box)x", 11},
    {"four leading backslashes give two",
     R"x(user_pref("mail.directory", "\\\\server\\mail");)x"
     "\n",
     R"x(\\server\mail)x", 13},
    {"three backslashes give two", R"x("p", "a\\\b")x", R"x(a\\b)x", 4},
    {"a single leading backslash stays", R"x("p", "\Mail")x", R"x(\Mail)x", 5},
    {"a pair before the closing quote", R"x("p", "C:\\");)x", R"x(C:\)x", 3},
    {"no closing quote runs to the end", "\"p\", \"C:\\\\Mail\n", "C:\\Mail\n", 8},
    {"empty quotes", "\"mail.directory\", \"\");\n", "", 0},
    {"unquoted value", "user_pref(\"p\", true);\n", "", 0},
    {"unquoted value, later quotes", R"x(user_pref("p", 12); // "note" "x")x", "note", 4},
    {"comma inside the name", R"x(user_pref("mail,directory", "C:\\Mail");)x", ", ", 2},
    {"escaped quote ends the value", R"x(user_pref("p", "say \"hi\"");)x", R"x(say \)x", 5},
    {"no comma", R"x(user_pref("mail.directory" "C:\\Mail");)x", "", 0},
    {"empty line", "", "", 0},
};

// Fills output buffers, so that a byte written shows.
constexpr char kSentinel = '\x5a';

// Fails, naming the first such byte, when buffer[from, size) holds anything
// but the sentinel.
inline void ExpectUntouched(const char* buffer, size_t from, size_t size, const std::string& what) {
  for (size_t i = from; i < size; ++i) {
    if (buffer[i] != kSentinel) {
      ADD_FAILURE() << what << ": byte " << i << " written";
      return;
    }
  }
}

// Runs extract(line, buffer) on a buffer full of a sentinel byte: checks the
// count, the value and its zero byte, and that nothing else is written.
template <typename Extract>
void CheckExtractCase(const ExtractCase& c, Extract extract, const char* via) {
  char buffer[256];
  std::memset(buffer, kSentinel, sizeof buffer);
  const int count = extract(c.line, buffer);
  EXPECT_EQ(count, c.count) << via << ": " << c.name;
  size_t untouchedFrom = 0;
  if (c.count > 0 && count == c.count) {
    EXPECT_EQ(std::string(buffer, count), c.value) << via << ": " << c.name;
    EXPECT_EQ(buffer[count], '\0') << via << ": " << c.name;
    untouchedFrom = count + 1;
  }
  ExpectUntouched(buffer, untouchedFrom, sizeof buffer, std::string(via) + ": " + c.name);
}

}  // namespace setupaid_cases

#endif  // SETUPAID_VALUE_EXTRACT_CASES_H
