// GetTime and QueryTavrelInstall against the process's own clock and
// generator, through the real DLL.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "exports/owners.h"
#include "exports/setupaid.h"
#include "support/setupaid_test.h"

using namespace setupaid_test;

namespace {

// The runtime's generator, stepped by hand from a seed.
struct Generator {
  unsigned state;
  int Next() {
    state = state * 214013u + 2531011u;
    return static_cast<int>((state >> 16) & 0x7fff);
  }
};

class Clock : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dll_) << "setupaid.dll did not load"; }
  setupaid::UniqueModule dll_{LoadSetupaid()};
};

TEST_F(Clock, GetTimeIsTheRuntimesCalendarTime) {
  for (const char* how : {"name", "ordinal"}) {
    auto getTime = reinterpret_cast<PFN_GetTime>(
        how[0] == 'n' ? GetProcAddress(dll_.get(), "GetTime")
                      : GetProcAddress(dll_.get(), MAKEINTRESOURCEA(6)));
    ASSERT_NE(getTime, nullptr) << how;
    const __time64_t before = _time64(nullptr);
    const int value = getTime();
    const __time64_t after = _time64(nullptr);
    EXPECT_GE(value, before) << "by " << how;
    EXPECT_LE(value, after) << "by " << how;
  }
}

TEST_F(Clock, QueryTavrelInstallIsTheFirstDrawSeededWithTheTime) {
  for (const char* how : {"name", "ordinal"}) {
    auto query = reinterpret_cast<PFN_QueryTavrelInstall>(
        how[0] == 'n' ? GetProcAddress(dll_.get(), "QueryTavrelInstall")
                      : GetProcAddress(dll_.get(), MAKEINTRESOURCEA(3)));
    ASSERT_NE(query, nullptr) << how;
    bool compared = false;
    // Retried when the second changes around the call.
    for (int attempt = 0; attempt < 10 && !compared; ++attempt) {
      const __time64_t before = _time64(nullptr);
      const int answer = query();
      const int again = query();
      const int nextDraw = std::rand();
      if (_time64(nullptr) != before) continue;
      compared = true;
      Generator generator{static_cast<unsigned>(before)};
      const int draw = generator.Next();
      EXPECT_EQ(answer, draw % 100 < 20 ? 1 : 0) << "by " << how << " at " << before;
      EXPECT_EQ(again, answer) << "by " << how << ": same second, other answer";
      // The draw came from the process's own generator, reseeded at each call.
      EXPECT_EQ(nextDraw, generator.Next()) << "by " << how;
    }
    EXPECT_TRUE(compared) << "the second kept changing";
  }
}

}  // namespace
