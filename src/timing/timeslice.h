// Giving up the processor while the key wait polls.
#pragma once

#include <cstdint>

namespace timing {

// What the door runs under; decided once at start-up.
enum MultitaskerKinds : std::uint8_t {
  MultitaskerNone = 0,
  MultitaskerOs2 = 1,
  MultitaskerWindows = 2,
  MultitaskerDesqview = 3,
};
extern std::uint8_t MultitaskerKind;

void DetectMultitasker();
// The clock's idle wait up to the earliest deadline marked on the tick
// counters (WakeAtTicks), and never longer than a minute.
void ReleaseTimeSlice();

void ResetTimesliceState();

}  // namespace timing
