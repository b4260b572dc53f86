// The clock of the door on Linux: CLOCK_MONOTONIC, real sleeps, and an idle
// wait in poll() on the local keyboard and the caller's line that sleeps
// until input, a hang-up, a signal or the deadline it is given. Every wait
// wakes for a signal and then lets a pending break end the program.
#pragma once

#include <poll.h>

#include <cstdint>
#include <functional>

#include "timing/clock.h"

namespace timing {

class LinuxClock : public Clock {
 public:
  // While the line's carrier has to be read to be known, no idle wait
  // lasts longer than this: the key wait's pass reads it at least twice a
  // second (a pass has two waits).
  static constexpr unsigned CarrierPollMs = 250;

  // The descriptors the idle wait watches for input, asked on every wait
  // (the line's descriptor appears only once the port is open); -1 for
  // none. Either function may be empty.
  void SetWatchedFds(std::function<int()> keyboardFd, std::function<int()> lineFd);
  // Until when the line's input is left unread (a flood held back; on the
  // scale of NowMicros, 0 for not): meanwhile no wait watches the line for
  // input, where it would report at once, and none lasts past that moment.
  void SetLineHeld(std::function<std::uint64_t()> heldUntil);
  // True while the line's carrier shows no event on the line's descriptor
  // when it drops (a UART's DCD line), so it must be read to be known.
  void SetCarrierPolled(std::function<bool()> polled);
  // How long the keyboard may hold the first bytes of a key for the rest of
  // its sequence (a lone Escape is known only after a pause): a wait that
  // starts soon after keyboard input looks again after this long.
  void SetKeySettleMs(unsigned ms);

  std::uint64_t NowMicros() override;
  void Delay(unsigned ms) override;
  void IdleWait(std::uint64_t untilMicros) override;
  // The idle wait on the line's descriptor alone.
  void LineWait(std::uint64_t untilMicros) override;

 private:
  static constexpr int SourceCount = 2;  // the keyboard, the line
  void WaitOn(std::uint64_t untilMicros, bool keyboard);
  std::uint64_t WakeLimit(std::uint64_t now) const;
  std::uint64_t HeldUntil(int source) const;
  bool Woken(const pollfd* fds, const int* source, int count, std::uint64_t now);

  std::function<int()> sources_[SourceCount];
  std::function<bool()> carrierPolled_;
  std::function<std::uint64_t()> lineHeldUntil_;
  std::uint64_t keySettleUs_ = 0;
  std::uint64_t keyInputAt_ = 0;
  bool keyInput_ = false;
  // The descriptor of each source whose hang-up a wait has reported: left
  // out of later waits, where it would report again at once.
  int hungUp_[SourceCount] = {-1, -1};
  // Sources a delay saw input or a hang-up on: left out of delays until an
  // idle wait looks at them again.
  bool delayInput_[SourceCount] = {false, false};
  std::uint64_t skippedAfterWait_ =
      ~std::uint64_t{0};  // the wait an idle wait returned after at once
};

}  // namespace timing
