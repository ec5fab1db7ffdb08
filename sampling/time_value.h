// The clock's value as the exports hand it out, and the install sample's rule.
#ifndef SETUPAID_SAMPLING_TIME_VALUE_H
#define SETUPAID_SAMPLING_TIME_VALUE_H

#include <cstdint>

namespace setupaid {

// The calendar time `seconds` (since 1970-01-01 00:00:00 UTC) as a signed
// 32-bit count, or -1 when it lies before 1970 or after 2038-01-19 03:14:07.
int ToTimeValue(std::int64_t seconds) noexcept;

// The install answer for one draw of the generator (0 to 32767): 1 when the
// draw modulo 100 is below 20, else 0.
int TavrelAnswer(int draw) noexcept;

}  // namespace setupaid

#endif  // SETUPAID_SAMPLING_TIME_VALUE_H
