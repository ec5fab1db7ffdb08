// The clock's range and the install sample's rule, on plain numbers.
#include <gtest/gtest.h>

#include <cstdint>

#include "sampling/time_value.h"

namespace {

struct TimeCase {
  const char* name;
  std::int64_t seconds;
  int expected;
};

// Results run from 0 to 2147483647, and a time outside that range gives -1 instead of being cut to
// 32 bits. The row for 4294967297 shows why: its low 32 bits are 1, which would pass for a real
// time.
const TimeCase kTimeCases[] = {
    {"epoch", 0, 0},
    {"one second after the epoch", 1, 1},
    {"2001-09-09 01:46:40", 1000000000, 1000000000},
    {"2038-01-19 03:14:07, the last second that fits", 2147483647, 2147483647},
    {"2038-01-19 03:14:08", 2147483648LL, -1},
    {"2040-01-01 00:00:00", 2208988800LL, -1},
    {"2106-02-07 06:28:16, a 32-bit wrap to 0", 4294967296LL, -1},
    {"2106-02-07 06:28:17, a 32-bit wrap to 1", 4294967297LL, -1},
    {"one second before the epoch", -1, -1},
    {"1901-12-13 20:45:52", -2147483648LL, -1},
    {"far future", INT64_MAX, -1},
    {"far past", INT64_MIN, -1},
};

TEST(TimeValue, FitsOrIsMinusOne) {
  for (const TimeCase& c : kTimeCases) {
    EXPECT_EQ(setupaid::ToTimeValue(c.seconds), c.expected) << c.name;
  }
}

// The last two decimal digits decide: 119 leaves 19 and gives 1, 32720 leaves 20 and gives 0.
TEST(TavrelAnswer, YesBelowTwentyModuloHundred) {
  struct {
    int draw;
    int expected;
  } cases[] = {{0, 1},   {19, 1},    {20, 0},    {99, 0},    {100, 1},  {119, 1},
               {120, 0}, {32719, 1}, {32720, 0}, {32767, 0}, {32700, 1}};
  for (const auto& c : cases) {
    EXPECT_EQ(setupaid::TavrelAnswer(c.draw), c.expected) << "draw " << c.draw;
  }
}

TEST(TavrelAnswer, SlightlyMoreThanOneDrawInFive) {
  int yes = 0;
  // Adding the answers counts the yes draws, which works only while each answer is 0 or 1. 6560 of
  // 32768 is about 20.02 percent.
  for (int draw = 0; draw <= 32767; ++draw) yes += setupaid::TavrelAnswer(draw);
  // 327 full hundreds give 20 each, the last 68 draws (32700-32767) 20 more.
  EXPECT_EQ(yes, 6560);
}

}  // namespace
