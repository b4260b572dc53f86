// The operating system's break: SIGINT, SIGTERM and SIGHUP ask the door to
// end (door::RequestBreak); SIGPIPE is ignored. The handlers are installed
// without SA_RESTART, and each one also writes a byte into a wake-up pipe
// whose read end every wait of the platform layer includes in its poll, so
// a signal that arrives just before a wait starts still wakes it at once.
#pragma once

#include <poll.h>

#include <cstdint>

namespace door {

// Installs the handlers (once; later calls do nothing until removal).
void InstallSignalHandlers();
// Puts back the handlers found at installation.
void RemoveSignalHandlers();

// Waits like ppoll() on fds for at most timeoutUs microseconds (-1: no
// limit), the wake-up pipe included. A signal or a pending wake-up byte
// ends the wait; then the pipe is drained and door::CheckBreak() runs, which
// ends the program when a break is pending. Returns the number of the
// caller's fds with events (0 after a time-out or a wake-up), or -1 with
// errno set on a failure other than EINTR.
int PollOrBreak(pollfd* fds, nfds_t count, std::int64_t timeoutUs);

}  // namespace door
