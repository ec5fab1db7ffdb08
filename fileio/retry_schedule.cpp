#include "fileio/retry_schedule.h"

namespace setupaid {

unsigned RetryPause(unsigned failures, unsigned long long elapsedMs) {
  if (failures == 0 || elapsedMs >= kRetryBudgetMs) return kNoRetry;
  unsigned pause = kLongestRetryPauseMs;
  // 1, 2, 4, ... 64 ms, then the longest pause from the eighth failure on.
  if (failures < 8) pause = kFirstRetryPauseMs << (failures - 1);
  if (pause > kLongestRetryPauseMs) pause = kLongestRetryPauseMs;
  const unsigned long long left = kRetryBudgetMs - elapsedMs;
  return pause < left ? pause : static_cast<unsigned>(left);
}

}  // namespace setupaid
