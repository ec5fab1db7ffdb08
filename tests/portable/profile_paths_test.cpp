// The library path and prefs.js path rules of the profile walk, with their
// buffer limits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "profiles/profile_paths.h"

namespace {

// expected is what the buffer holds after the call in both outcomes. For a path that does not fit
// it is empty, so a refusing builder must still write a zero at the start and leave no partial
// path.
struct PathCase {
  const char* name;
  std::string input;
  bool fits;
  std::string expected;
};

// Runs builder into a buffer of exactly size units, so that a write past it
// shows under the sanitizers. The cases are ASCII, so each unit type takes
// them unit for unit.
template <typename Unit>
void CheckCase(bool (*builder)(const Unit*, Unit*, size_t), size_t size, const PathCase& c) {
  const std::basic_string<Unit> input(c.input.begin(), c.input.end());
  const std::basic_string<Unit> expected(c.expected.begin(), c.expected.end());
  // The filler is not zero, so a builder that forgets the terminator or leaves the buffer alone on
  // refusal cannot pass by luck.
  std::vector<Unit> buffer(size, Unit('#'));
  const bool fits = builder(input.c_str(), buffer.data(), buffer.size());
  EXPECT_EQ(fits, c.fits) << c.name << (sizeof(Unit) > 1 ? ", wide" : "");
  EXPECT_TRUE(std::basic_string<Unit>(buffer.data()) == expected)
      << c.name << (sizeof(Unit) > 1 ? ", wide" : "");
}

// Gives a path of exactly length characters: three for the drive and root, the rest d. The
// backslash replaces the last d, so both forms have the same length. length must be at least 3, or
// the unsigned subtraction wraps.
std::string Dir(size_t length, bool trailingBackslash) {
  std::string dir = "C:\\" + std::string(length - 3, 'd');
  if (trailingBackslash) dir.back() = '\\';
  return dir;
}

// The name has 13 characters, 14 with the separator: 245 + 14 and 246 + 13 both give 259, and one
// more is refused. Only a backslash at the end saves the separator.
TEST(LibraryPath, SeparatorAndLimit) {
  const PathCase cases[] = {
      {"plain directory", "C:\\Suite", true, "C:\\Suite\\kvstore32.dll"},
      {"trailing backslash", "C:\\Suite\\", true, "C:\\Suite\\kvstore32.dll"},
      {"trailing slash is no separator", "C:\\Suite/", true, "C:\\Suite/\\kvstore32.dll"},
      {"empty: root of the current drive", "", true, "\\kvstore32.dll"},
      {"a backslash alone", "\\", true, "\\kvstore32.dll"},
      {"relative", "suite", true, "suite\\kvstore32.dll"},
      {"245 characters fill 259", Dir(245, false), true, Dir(245, false) + "\\kvstore32.dll"},
      {"246 characters would need 260", Dir(246, false), false, ""},
      {"246 with backslash fill 259", Dir(246, true), true, Dir(246, true) + "kvstore32.dll"},
      {"247 with backslash would need 260", Dir(247, true), false, ""},
      {"300 characters", Dir(300, false), false, ""},
  };
  for (const PathCase& c : cases) {
    // The explicit unit type picks the matching overload of the builder.
    CheckCase<char>(setupaid::BuildLibraryPath, setupaid::kLibraryPathSize, c);
    CheckCase<wchar_t>(setupaid::BuildLibraryPath, setupaid::kLibraryPathSize, c);
  }
}

// The nine characters of the separator and name are added whatever the location ends with. 2038 +
// 9 gives 2047; 2039 + 9 gives 2048, which is 2049 units with the terminator.
TEST(PrefsPath, UsedAsBuiltAndLimit) {
  const PathCase cases[] = {
      {"plain location", "C:\\Profiles\\ann", true, "C:\\Profiles\\ann\\prefs.js"},
      {"trailing backslash doubles", "C:\\Profiles\\ann\\", true, "C:\\Profiles\\ann\\\\prefs.js"},
      {"trailing slash", "C:\\Profiles\\ann/", true, "C:\\Profiles\\ann/\\prefs.js"},
      {"empty location", "", true, "\\prefs.js"},
      {"2038 characters fill 2047", Dir(2038, false), true, Dir(2038, false) + "\\prefs.js"},
      {"2039 characters would need 2049", Dir(2039, false), false, ""},
      {"2047 characters", Dir(2047, false), false, ""},
      {"3000 characters", Dir(3000, false), false, ""},
  };
  for (const PathCase& c : cases) {
    CheckCase<char>(setupaid::BuildPrefsPath, setupaid::kPrefsPathSize, c);
  }
}

}  // namespace
