// The retry schedule of the file layer, on plain numbers.
#include <gtest/gtest.h>

#include "fileio/retry_schedule.h"

namespace {

using setupaid::kNoRetry;
using setupaid::RetryPause;

TEST(RetrySchedule, PausesDoubleFromOneMillisecondToAHundred) {
  struct Case {
    unsigned failures;
    unsigned long long elapsedMs;
    unsigned expected;
  };
  const Case kCases[] = {
      {0, 0, kNoRetry},  // nothing failed: nothing to wait for
      {1, 0, 1},           {2, 0, 2},           {3, 0, 4},
      {7, 0, 64},          {8, 0, 100},         {9, 0, 100},
      {1000, 0, 100},      {~0u, 0, 100},       {1, 4999, 1},
      {8, 4950, 50},       {8, 4999, 1},  // the last pause ends with the budget
      {1, 5000, kNoRetry}, {8, 6000, kNoRetry}, {1, ~0ull, kNoRetry},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(RetryPause(c.failures, c.elapsedMs), c.expected)
        << "after " << c.failures << " failures at " << c.elapsedMs << " ms";
  }
}

// Walking the schedule as a call would: the pauses fill the budget exactly,
// none is longer than the longest, and a hold that ends at any moment is
// noticed within the longest pause.
TEST(RetrySchedule, FillsTheBudgetWithBoundedPauses) {
  unsigned long long elapsed = 0;
  unsigned tries = 1;
  unsigned longest = 0;
  for (unsigned failures = 1;; ++failures) {
    const unsigned pause = RetryPause(failures, elapsed);
    if (pause == kNoRetry) break;
    ASSERT_GE(pause, 1u);
    longest = pause > longest ? pause : longest;
    elapsed += pause;
    ++tries;
  }
  EXPECT_EQ(elapsed, setupaid::kRetryBudgetMs);
  EXPECT_EQ(longest, setupaid::kLongestRetryPauseMs);
  // The first try; seven pauses of 1 to 64 ms (127 ms); 48 of 100 ms; a last
  // one of 73 ms.
  EXPECT_EQ(tries, 1u + 7u + 48u + 1u);
}

}  // namespace
