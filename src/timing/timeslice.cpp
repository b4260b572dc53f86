#include "timing/timeslice.h"

#include "timing/clock.h"

// Placeholder; the time-slice release lands with its tests.
namespace timing {
std::uint8_t MultitaskerKind = 0;
void DetectMultitasker() { MultitaskerKind = 0; }
void ReleaseTimeSlice() { TheClock().IdleWait(); }
void ResetTimesliceState() { MultitaskerKind = 0; }
}  // namespace timing
