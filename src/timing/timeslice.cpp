#include "timing/timeslice.h"

#include <algorithm>

#include "timing/clock.h"
#include "timing/ticks.h"

// On Linux none of the hosts the door knows can be there: there is no DOS
// whose version could say OS/2, no DESQview to answer its date call and no
// Windows to identify itself. DetectMultitasker therefore always finds
// MultitaskerNone, the plain host. Whatever the kind, a release is the
// clock's idle wait: it sleeps until a key, a byte or a hang-up of the line,
// a signal, or the next deadline the key wait has marked on the tick
// counters (the minute step, the inactivity limit), so a waiting door wakes
// only when there is something to do and still answers a key at once.
namespace timing {

namespace {
// The longest release when no deadline is marked: no wait goes unbounded.
constexpr std::uint64_t LongestReleaseUs = 60'000'000;
}  // namespace

std::uint8_t MultitaskerKind = MultitaskerNone;

void DetectMultitasker() {
  MultitaskerKind = MultitaskerNone;
}

void ReleaseTimeSlice() {
  Clock& clock = TheClock();
  clock.IdleWait(std::min(NextWakeMicros(), clock.NowMicros() + LongestReleaseUs));
}

void ResetTimesliceState() {
  MultitaskerKind = MultitaskerNone;
}

}  // namespace timing
