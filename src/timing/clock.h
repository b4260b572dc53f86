// The clock beneath the door: monotonic time, the millisecond delay and the
// idle wait of the key loop, which sleeps until an event or the next
// deadline it is given. The Linux clock is the product; the simulated PC of
// the tests has a virtual one that only delays and idle waits move.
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
  // Gives up the processor until a key or a byte from the line arrives, the
  // line or the keyboard hangs up, or the clock reaches untilMicros (on the
  // scale of NowMicros), whichever comes first. A time already passed makes
  // it look once and return: it never sleeps past what its caller needs.
  virtual void IdleWait(std::uint64_t untilMicros) = 0;
  // The line's own short waits (the rest of an Enter, a terminal's answer):
  // gives up the processor until a byte from the caller's line arrives, the
  // line hangs up, or the clock reaches untilMicros. A key on the keyboard
  // does not end it; it waits for the key wait. A clock with no keyboard to
  // leave out waits as its idle wait does.
  virtual void LineWait(std::uint64_t untilMicros) { IdleWait(untilMicros); }
};

void InstallClock(Clock* clock);
Clock& TheClock();

}  // namespace timing
