#include "linux/linux_clock.h"

#include <poll.h>

#include <algorithm>

#include "linux/waits.h"
#include "run/exit.h"

namespace timing {

namespace {
constexpr int KeyboardSource = 0;
constexpr int LineSource = 1;
}  // namespace

void LinuxClock::SetWatchedFds(std::function<int()> keyboardFd, std::function<int()> lineFd) {
  sources_[KeyboardSource] = std::move(keyboardFd);
  sources_[LineSource] = std::move(lineFd);
}

void LinuxClock::SetLineHeld(std::function<std::uint64_t()> heldUntil) {
  lineHeldUntil_ = std::move(heldUntil);
}

std::uint64_t LinuxClock::HeldUntil(int source) const {
  return source == LineSource && lineHeldUntil_ ? lineHeldUntil_() : 0;
}

void LinuxClock::SetCarrierPolled(std::function<bool()> polled) {
  carrierPolled_ = std::move(polled);
}

void LinuxClock::SetKeySettleMs(unsigned ms) {
  keySettleUs_ = std::uint64_t{ms} * 1000u;
}

std::uint64_t LinuxClock::NowMicros() {
  return MonotonicMicros();
}

// The delay also looks at the keyboard and the line for input, without
// ending for it, so that the key wait after a delay (the end of a fade
// step) knows from the delay's look that nothing came. A source with input
// or a hang-up is left out for the rest of the delay, and out of later
// delays until an idle wait has looked at it again: it would report at once.
void LinuxClock::Delay(unsigned ms) {
  run::CheckBreak();
  pollfd fds[SourceCount];
  int source[SourceCount];
  int count = 0;
  for (int i = 0; i < SourceCount; ++i) {
    const int fd = sources_[i] ? sources_[i]() : -1;
    if (fd < 0 || fd == hungUp_[i] || delayInput_[i] || InputAtLastWait(fd) || HeldUntil(i) != 0)
      continue;
    fds[count] = {fd, POLLIN, 0};
    source[count++] = i;
  }
  const std::uint64_t end = NowMicros() + static_cast<std::uint64_t>(ms) * 1000u;
  for (std::uint64_t now = NowMicros(); now < end; now = NowMicros()) {
    // Woken early by a signal or input: sleep on for the rest.
    if (PollOrBreak(fds, static_cast<nfds_t>(count), static_cast<std::int64_t>(end - now)) <= 0)
      continue;
    int kept = 0;
    for (int i = 0; i < count; ++i) {
      if (fds[i].revents != 0) {
        delayInput_[source[i]] = true;
        continue;
      }
      fds[kept] = fds[i];
      source[kept++] = source[i];
    }
    count = kept;
  }
}

// The latest a wait that starts now may end, whatever deadline it is given.
std::uint64_t LinuxClock::WakeLimit(std::uint64_t now) const {
  std::uint64_t limit = ~std::uint64_t{0};
  if (carrierPolled_ && carrierPolled_()) limit = now + CarrierPollMs * 1000u;
  if (keyInput_ && now < keyInputAt_ + 2 * keySettleUs_)
    limit = std::min(limit, now + keySettleUs_);
  if (const std::uint64_t held = HeldUntil(LineSource); held != 0) limit = std::min(limit, held);
  return limit;
}

// True when the poll's events end the wait: input, or a hang-up not yet
// reported (the owner of the descriptor notices it on its next use).
bool LinuxClock::Woken(const pollfd* fds, const int* source, int count, std::uint64_t now) {
  bool woken = false;
  for (int i = 0; i < count; ++i) {
    if (fds[i].revents & HangUpEvents) {
      hungUp_[source[i]] = fds[i].fd;
      woken = true;
    } else if (fds[i].revents & POLLIN) {
      if (source[i] == KeyboardSource) {
        keyInput_ = true;
        keyInputAt_ = now;
      }
      woken = true;
    }
  }
  return woken;
}

void LinuxClock::IdleWait(std::uint64_t untilMicros) {
  WaitOn(untilMicros, true);
}

void LinuxClock::LineWait(std::uint64_t untilMicros) {
  WaitOn(untilMicros, false);
}

void LinuxClock::WaitOn(std::uint64_t untilMicros, bool keyboard) {
  run::CheckBreak();
  pollfd fds[SourceCount];
  int source[SourceCount];
  int count = 0;
  bool inputSeen = false;
  for (int i = keyboard ? 0 : 1; i < SourceCount; ++i) {
    const int fd = sources_[i] ? sources_[i]() : -1;
    if (fd != hungUp_[i]) hungUp_[i] = -1;  // another descriptor, or none
    delayInput_[i] = false;
    if (fd < 0 || fd == hungUp_[i] || HeldUntil(i) != 0) continue;
    if (InputAtLastWait(fd)) inputSeen = true;
    fds[count] = {fd, POLLIN, 0};
    source[count++] = i;
  }
  // The last wait, just now, found input that no reader has taken since
  // (InputTaken): the key wait's second release after a key came. Once per
  // wait, so that input a reader left (a key's first bytes, kept for the
  // rest of its sequence) cannot keep it from sleeping.
  if (inputSeen && WaitCount() != skippedAfterWait_) {
    skippedAfterWait_ = WaitCount();
    return;
  }
  std::uint64_t now = NowMicros();
  const std::uint64_t end = std::min(untilMicros, WakeLimit(now));
  // The line's hang-up, as the hang-up watch sees it, ends the wait too:
  // the line may not be watched for input (a flood held back).
  const bool hungUpBefore = HangUpSeen();
  for (;;) {
    const std::int64_t left = end > now ? static_cast<std::int64_t>(end - now) : 0;
    const int ready = PollOrBreak(fds, static_cast<nfds_t>(count), left);
    if (ready < 0) return;
    now = NowMicros();
    if (ready > 0 && Woken(fds, source, count, now)) return;
    if (!hungUpBefore && HangUpSeen()) return;
    // A signal that is no break, or a time-out a little short: sleep on.
    if (now >= end) return;
  }
}

}  // namespace timing
