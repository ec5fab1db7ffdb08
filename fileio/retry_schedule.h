// How the file layer waits out another program's brief hold on a file (a
// virus scanner, an indexer, a sync agent): a failed step is tried again
// after pauses that double from 1 ms to at most 100 ms, until about 5 s of
// the call have passed. Plain numbers; no Windows header.
#ifndef SETUPAID_RETRY_SCHEDULE_H
#define SETUPAID_RETRY_SCHEDULE_H

namespace setupaid {

// All the waiting one call may do, summed over its steps.
constexpr unsigned kRetryBudgetMs = 5000;
constexpr unsigned kFirstRetryPauseMs = 1;
// Bounds how far a call overshoots the end of a hold.
constexpr unsigned kLongestRetryPauseMs = 100;
constexpr unsigned kNoRetry = ~0u;

// The pause before the next try of a step that has failed `failures` times
// (1 or more) when the call has spent elapsedMs of its budget; kNoRetry once
// the budget is spent. The last pause is cut to end with the budget.
unsigned RetryPause(unsigned failures, unsigned long long elapsedMs);

}  // namespace setupaid

#endif  // SETUPAID_RETRY_SCHEDULE_H
