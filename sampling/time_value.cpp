#include "sampling/time_value.h"

namespace setupaid {

int ToTimeValue(std::int64_t seconds) noexcept {
  // A plain cast would wrap after 2038 instead of giving -1.
  if (seconds < 0 || seconds > INT32_MAX) return -1;
  return static_cast<int>(seconds);
}

int TavrelAnswer(int draw) noexcept { return draw % 100 < 20 ? 1 : 0; }

}  // namespace setupaid
