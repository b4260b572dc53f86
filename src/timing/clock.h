// The clock beneath the door: monotonic time, the millisecond delay and the
// idle wait of the key loop. The Linux clock is the product; the simulated
// PC of the tests has a virtual one that only delays and waits move.
#pragma once

#include <cstdint>

namespace timing {

class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic time in microseconds from an arbitrary origin.
  virtual std::uint64_t NowMicros() = 0;
  // Sleeps for ms milliseconds.
  virtual void Delay(unsigned ms) = 0;
  // Gives up the processor for a short while (well under one tick, 55 ms);
  // returns early when a key or a byte from the line arrives.
  virtual void IdleWait() = 0;
};

void InstallClock(Clock* clock);
Clock& TheClock();

}  // namespace timing
