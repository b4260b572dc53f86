#include "timing/linux_clock.h"

#include <poll.h>

#include "door/exit.h"
#include "timing/waits.h"

namespace timing {

void LinuxClock::SetWatchedFds(std::function<int()> keyboardFd, std::function<int()> lineFd) {
  keyboardFd_ = std::move(keyboardFd);
  lineFd_ = std::move(lineFd);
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

void LinuxClock::IdleWait() {
  door::CheckBreak();
  pollfd fds[2];
  nfds_t count = 0;
  for (const auto& source : {keyboardFd_, lineFd_}) {
    const int fd = source ? source() : -1;
    if (fd >= 0) fds[count++] = {fd, POLLIN, 0};
  }
  const std::uint64_t end = NowMicros() + IdleWaitMs * 1000u;
  for (std::uint64_t now = NowMicros(); now < end; now = NowMicros()) {
    const int ready = PollOrBreak(fds, count, static_cast<std::int64_t>(end - now));
    if (ready < 0) return;
    bool input = false;
    nfds_t kept = 0;
    for (nfds_t i = 0; i < count; ++i) {
      // A hung-up or broken descriptor reports at once on every poll; its
      // owner notices on its next use. Wait on without it instead of spinning.
      if (fds[i].revents & (POLLHUP | POLLERR | POLLNVAL)) continue;
      if (fds[i].revents & POLLIN) input = true;
      fds[kept++] = fds[i];
    }
    if (input) return;
    count = kept;
  }
}

}  // namespace timing
