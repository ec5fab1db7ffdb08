// GetTime and QueryTavrelInstall: the clock and the install sample.
#include <cstdlib>
#include <ctime>

#include "exports/setupaid.h"
#include "sampling/time_value.h"
#include "trace/trace.h"

namespace {

int CurrentTimeValue() noexcept {
  // The 64-bit clock, so that a time past 2038 is seen as such and not wrapped.
  return setupaid::ToTimeValue(_time64(nullptr));
}

int DrawTavrelSample() noexcept {
  // Reseeded at every call, so the answer depends on the second alone.
  std::srand(static_cast<unsigned>(CurrentTimeValue()));
  return setupaid::TavrelAnswer(std::rand());
}

}  // namespace

extern "C" int __stdcall GetTime(void) noexcept {
  setupaid::TraceCall trace("GetTime", "");
  return trace.Result(CurrentTimeValue());
}

extern "C" int __stdcall QueryTavrelInstall(void) noexcept {
  setupaid::TraceCall trace("QueryTavrelInstall", "");
  return trace.Result(DrawTavrelSample());
}
