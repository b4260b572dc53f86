// The clock of the door on Linux: CLOCK_MONOTONIC, real sleeps, and an idle
// wait in poll() on the local keyboard and the caller's line. Every wait
// wakes for a signal and then lets a pending break end the program.
#pragma once

#include <functional>

#include "timing/clock.h"

namespace timing {

class LinuxClock : public Clock {
 public:
  // How long one idle wait lasts at most: well under one tick (55 ms).
  static constexpr unsigned IdleWaitMs = 10;

  // The descriptors the idle wait watches for input, asked on every wait
  // (the line's descriptor appears only once the port is open); -1 for
  // none. Either function may be empty.
  void SetWatchedFds(std::function<int()> keyboardFd, std::function<int()> lineFd);

  std::uint64_t NowMicros() override;
  void Delay(unsigned ms) override;
  void IdleWait() override;

 private:
  std::function<int()> keyboardFd_;
  std::function<int()> lineFd_;
};

}  // namespace timing
