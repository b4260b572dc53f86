// Where the program waits. Every blocking point of the platform goes
// through PollOrBreak, with a bound, and wakes for a signal:
//
//   - the key loop's idle wait and the millisecond delay (LinuxClock)
//   - a key read from the keyboard (LinuxConsoleDevice::ReadKey)
//   - a terminal write that would block: at most TerminalWaitMs a frame,
//     EndWaitMs at the end, then the frame is dropped (the console device)
//   - a line write that would block, a byte awaited from the line, the
//     line's drains (the serial driver), each bounded
//   - a log line the system logger does not take at once: at most 100 ms,
//     then the line is dropped (SystemLog), without the pause hooks
//
// Nothing else blocks: every open (line, terminal, WARDEX.CFG, screens, drop
// file) is made with O_NONBLOCK; files are read only when regular, within a
// bound where the format has one, with a break checked between reads.
//
// Signals: SIGINT, SIGTERM and SIGHUP ask the door to end
// (run::RequestBreak), SIGPIPE is ignored, SIGWINCH raises a flag for the
// console (TakeResize). Each handler also writes a byte into a wake-up pipe
// that every wait polls, so a signal just before a wait still wakes it; the
// break handlers are installed without SA_RESTART, SIGWINCH's with it.
//
// Pause hooks run before a wait blocks: work to finish before the program
// sleeps, such as bytes held back for one write.
#pragma once

#include <poll.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <string_view>

namespace timing {

// What poll() reports for a descriptor whose other end has gone.
inline constexpr short HangUpEvents = POLLHUP | POLLERR | POLLNVAL;

// Installs the handlers (once; later calls do nothing until removal).
void InstallSignalHandlers();
// Puts back the handlers found at installation.
void RemoveSignalHandlers();
// While set, a SIGHUP the kernel sends for a hang-up of the controlling
// terminal is no break: that terminal is the caller's line, and its
// hang-up is the line's carrier loss, which the line reports itself (a
// pty's hang-up is a poll event on it). A SIGHUP sent by a process is a
// break all the same.
void SetHangUpIsCarrierLoss(bool carrier);

// Waits like ppoll() on fds for at most timeoutUs microseconds (-1: no
// limit), the wake-up pipe included; a wait that may block runs the pause
// hooks first (the time they take counts against the wait). A signal or a
// pending wake-up byte ends the wait, and so does the pause watch (below)
// when its descriptor takes bytes again; then the pipe is drained and
// run::CheckBreak() runs, which ends the program when a break is pending.
// Returns the number of the caller's fds with events (0 after a time-out or
// a wake-up), or -1 with errno set on a failure other than EINTR.
// With Pause::Skip the hooks are left out: a wait that is itself bounded
// short and must not grow by the hooks' own waits (a log line's).
enum class Pause { Run, Skip };
int PollOrBreak(pollfd* fds, nfds_t count, std::int64_t timeoutUs, Pause pause = Pause::Run);
// The most descriptors one caller hands PollOrBreak.
inline constexpr nfds_t MaxWaitFds = 4;

// The pause watch: a pause hook that has bytes waiting for a descriptor
// that would not take them (a terminal that stopped reading, a caller's
// line held off) names it here, and every wait then also ends when it is
// writable, so that the hooks run again and send them. -1 ends the watch.
// The terminal and the line have a watch each.
enum class Watcher { Terminal, Line };
void SetPauseWatch(int fd, Watcher who = Watcher::Terminal);

// The hang-up watch: the caller's line, on a kind whose carrier loss shows
// as a poll event (a pty's or a socket's peer going away), names its
// descriptor here with the extra events that mean a hang-up (POLLRDHUP on
// a socket; POLLHUP and POLLERR always do). Every wait then also looks for
// them, so that the carrier is known from the waits the program makes
// anyway; a hang-up does not end the wait, and once seen the descriptor is
// left out of later waits (it would report again at once). -1 ends the watch.
void SetHangUpWatch(int fd, short events = 0);
// True once a wait has seen the watched descriptor hang up.
bool HangUpSeen();
// When the last wait ended (MonotonicMicros; 0 before the first): how old
// what the waits have seen is.
std::uint64_t LastWaitEndUs();

// What the last wait saw of the descriptors it watched for input: a check
// made soon after it (the key wait's pass, the end of a delay) may answer
// from this instead of asking again. Each wait replaces the record, and it
// holds for LookFreshUs after the wait, so that a check in a long run with
// no wait (a screen file drawn flat out) still asks.
inline constexpr std::uint64_t LookFreshUs = 2000;
// True when the last wait watched fd for input and it had none.
bool QuietAtLastWait(int fd);
// True when the last wait watched fd for input and it had some (or a hang-up).
bool InputAtLastWait(int fd);
// A reader took input from fd: what the last wait saw of it no longer holds.
void InputTaken(int fd);
// Counts the waits: tells one wait's record from the next.
std::uint64_t WaitCount();

// True once after each SIGWINCH.
bool TakeResize();

// Pause hooks, run in the order added. A hook that waits itself (through
// PollOrBreak) runs the others, never itself again.
using PauseHook = std::function<void()>;
int AddPauseHook(PauseHook hook);  // returns the hook's id
void RemovePauseHook(int id);
void RunPauseHooks();

// CLOCK_MONOTONIC in microseconds.
std::uint64_t MonotonicMicros();

// Writes the whole text to fd, a part at a time as the descriptor takes it
// (a pipe, a signal between); true when all of it went. A write that fails
// (the descriptor closed, or full and non-blocking) drops the rest.
bool WriteWhole(int fd, std::string_view text);

// Calls call() again while it fails with EINTR; returns its last result.
template <typename Call>
auto RetryEintr(Call call) -> decltype(call()) {
  for (;;) {
    const auto result = call();
    if (!(result < 0 && errno == EINTR)) return result;
  }
}

}  // namespace timing
