// Waits on a thread that owns windows: an installer runs its page code on the
// thread of its wizard, and a window whose thread takes no message for 5 s is
// marked "Not Responding". While a call waits there, the thread's messages
// are served and its windows are disabled, as Inno Setup's Exec does, so that
// they answer and a click runs no page code inside the call or after it.
#ifndef SETUPAID_UITHREAD_SERVING_WAIT_H
#define SETUPAID_UITHREAD_SERVING_WAIT_H

#include <windows.h>

namespace setupaid {

// How the thread's messages are taken and dispatched: with the ANSI calls,
// or the wide ones (a Unicode caller's windows get their characters
// unconverted).
enum class MessageUnits { kAnsi, kWide };

template <typename Unit>
constexpr MessageUnits UnitsOf() noexcept {
  return sizeof(Unit) == 1 ? MessageUnits::kAnsi : MessageUnits::kWide;
}

// Returns once object is signalled (or cannot be waited on), having served
// the calling thread's messages meanwhile with its visible, enabled top-level
// windows disabled and the input queued for them dropped; afterwards exactly
// those are enabled again and the focus goes back where it was. A WM_QUIT
// taken is dispatched like the rest and posted again at the end, for the
// host's own loop.
void WaitServingWindows(HANDLE object, MessageUnits units) noexcept;

// Runs work(context) and returns when it has: on a worker thread, with the
// caller's thread token and traced call, while this thread waits as
// WaitServingWindows does, when this thread shows a window; here, inline,
// when it shows none or no worker can be started for it.
void RunServingWindows(void (*work)(void*), void* context, MessageUnits units) noexcept;

// The same for a callable (a lambda) that returns a value; Unit is the
// caller's character type.
template <typename Unit, typename Work>
auto RunServingWindows(const Work& work) noexcept -> decltype(work()) {
  struct Call {
    const Work& work;
    decltype(work()) result;
  } call{work, {}};
  RunServingWindows(
      [](void* context) {
        Call& c = *static_cast<Call*>(context);
        c.result = c.work();
      },
      &call, UnitsOf<Unit>());
  return call.result;
}

}  // namespace setupaid

#endif  // SETUPAID_UITHREAD_SERVING_WAIT_H
