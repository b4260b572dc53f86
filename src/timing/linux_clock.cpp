#include "timing/linux_clock.h"

#include <poll.h>

#include <algorithm>

#include "door/exit.h"
#include "timing/waits.h"

namespace timing {

namespace {
constexpr int KeyboardSource = 0;
constexpr short HangUpEvents = POLLHUP | POLLERR | POLLNVAL;
}  // namespace

void LinuxClock::SetWatchedFds(std::function<int()> keyboardFd, std::function<int()> lineFd) {
  sources_[KeyboardSource] = std::move(keyboardFd);
  sources_[1] = std::move(lineFd);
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

void LinuxClock::Delay(unsigned ms) {
  door::CheckBreak();
  const std::uint64_t end = NowMicros() + static_cast<std::uint64_t>(ms) * 1000u;
  for (std::uint64_t now = NowMicros(); now < end; now = NowMicros()) {
    // Woken early by a signal: CheckBreak has run; sleep on for the rest.
    PollOrBreak(nullptr, 0, static_cast<std::int64_t>(end - now));
  }
}

// The latest a wait that starts now may end, whatever deadline it is given.
std::uint64_t LinuxClock::WakeLimit(std::uint64_t now) const {
  std::uint64_t limit = ~std::uint64_t{0};
  if (carrierPolled_ && carrierPolled_()) limit = now + CarrierPollMs * 1000u;
  if (keyInput_ && now < keyInputAt_ + 2 * keySettleUs_)
    limit = std::min(limit, now + keySettleUs_);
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
  door::CheckBreak();
  pollfd fds[SourceCount];
  int source[SourceCount];
  int count = 0;
  for (int i = 0; i < SourceCount; ++i) {
    const int fd = sources_[i] ? sources_[i]() : -1;
    if (fd != hungUp_[i]) hungUp_[i] = -1;  // another descriptor, or none
    if (fd < 0 || fd == hungUp_[i]) continue;
    fds[count] = {fd, POLLIN, 0};
    source[count++] = i;
  }
  std::uint64_t now = NowMicros();
  const std::uint64_t end = std::min(untilMicros, WakeLimit(now));
  for (;;) {
    const std::int64_t left = end > now ? static_cast<std::int64_t>(end - now) : 0;
    const int ready = PollOrBreak(fds, static_cast<nfds_t>(count), left);
    if (ready < 0) return;
    now = NowMicros();
    if (ready > 0 && Woken(fds, source, count, now)) return;
    // A signal that is no break, or a time-out a little short: sleep on.
    if (now >= end) return;
  }
}

}  // namespace timing
