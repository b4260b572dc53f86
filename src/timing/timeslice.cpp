#include "timing/timeslice.h"

#include "timing/clock.h"

// On Linux none of the hosts the door knows can be there: there is no DOS
// whose version could say OS/2, no DESQview to answer its date call and no
// Windows to identify itself. DetectMultitasker therefore always finds
// MultitaskerNone, the plain host. Whatever the kind, a release is the
// clock's idle wait: a short poll() on the local keyboard and the line that
// returns at once when either has input, so a waiting door uses next to no
// processor and still answers a key without delay.
namespace timing {

std::uint8_t MultitaskerKind = MultitaskerNone;

void DetectMultitasker() {
  MultitaskerKind = MultitaskerNone;
}

void ReleaseTimeSlice() {
  TheClock().IdleWait();
}

void ResetTimesliceState() {
  MultitaskerKind = MultitaskerNone;
}

}  // namespace timing
