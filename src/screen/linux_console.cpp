/*
 * Mirrors the console's cells onto a terminal and turns the bytes typed there into PC key codes.
 * Show encodes the difference between the last frame sent and the new one, and WriteAll pushes it
 * out. Typed bytes collect in pending_, pass through Decode into queue_, and are handed out from
 * there one at a time. show_ and keys_ gate the two directions separately; once GoHeadless or
 * Restore clears them, nothing turns them on again.
 */
#include "screen/linux_console.h"

#include <poll.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "door/exit.h"
#include "screen/terminal_keys.h"
#include "timing/waits.h"

namespace screen {

LinuxConsoleDevice::LinuxConsoleDevice(int inFd, int outFd, int errFd) : in_(inFd), out_(outFd) {
  show_ = isatty(out_) == 1;
  // keys_ turns on only when the old settings were read and raw mode was set, so a terminal left
  // in line mode is never read.
  if (isatty(in_) == 1 && tcgetattr(in_, &saved_) == 0) {
    termios raw = saved_;
    raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                          ICRNL | IXON | IXOFF);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(in_, TCSANOW, &raw) == 0) {
      rawSet_ = true;
      keys_ = true;
    }
  }
  if (show_) {
    winsize size{};
    if (ioctl(out_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0 &&
        (size.ws_col < ScreenColumns || size.ws_row < ScreenRows)) {
      char note[160];
      const int n = std::snprintf(note, sizeof note,
                                  "wardex: the terminal is %dx%d; the door's screen is 80x25, "
                                  "only its top-left part is shown\n",
                                  size.ws_col, size.ws_row);
      if (n > 0) [[maybe_unused]]
        ssize_t w = write(errFd, note, static_cast<size_t>(n));
    }
  }
}

LinuxConsoleDevice::~LinuxConsoleDevice() {
  Restore();
}

// Keys already decoded stay in queue_ and can still be read; a half-received sequence is dropped,
// as its rest cannot come.
void LinuxConsoleDevice::GoHeadless() {
  show_ = false;
  keys_ = false;
  pending_.clear();
}

// True only when every byte went out; a short write goes on with the remainder. Restore passes
// mayEnd false, so that its waits do not go through the break check.
bool LinuxConsoleDevice::WriteAll(std::string_view bytes, bool mayEnd) {
  while (show_ && !bytes.empty()) {
    const ssize_t n = write(out_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      if (mayEnd) door::CheckBreak();
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd fd{out_, POLLOUT, 0};
      if (mayEnd) {
        timing::PollOrBreak(&fd, 1, -1);
      } else if (poll(&fd, 1, 1000) <= 0) {
        return false;
      }
    } else {
      GoHeadless();  // the terminal has gone away
    }
  }
  return show_;
}

void LinuxConsoleDevice::Show(const ConsoleView& view) {
  if (!show_) return;
  TerminalFrame next;
  std::copy_n(view.cells, CellBytes, next.cells.begin());
  next.cursorColumn = view.cursorColumn;
  next.cursorRow = view.cursorRow;
  next.cursorVisible = view.cursorVisible;
  winsize size{};
  int columns = ScreenColumns;
  int rows = ScreenRows;
  if (ioctl(out_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
    columns = size.ws_col;
    rows = size.ws_row;
  }
  // Cells outside the old size were never sent, though last_ holds them: going from 70 to 80
  // columns, a plain difference would leave columns 71-80 unpainted.
  if (columns != columns_ || rows != rows_) {  // resized: paint it all again
    haveLast_ = false;
    columns_ = columns;
    rows_ = rows;
  }
  const std::string bytes = EncodeFrame(haveLast_ ? &last_ : nullptr, next, columns, rows);
  if (bytes.empty()) return;
  // Until the frame is out in full the terminal's contents are not known.
  haveLast_ = false;
  if (WriteAll(bytes, true)) {
    last_ = next;
    haveLast_ = true;
  }
}

void LinuxConsoleDevice::Bell() {
  WriteAll("\a", true);
}

void LinuxConsoleDevice::Decode(bool final) {
  std::vector<std::uint8_t> keys;
  const std::size_t used = DecodeTerminalKeys(pending_, final, keys);
  queue_.insert(queue_.end(), keys.begin(), keys.end());
  pending_.erase(0, used);
  // What is left starts a new sequence with its own time limit; when nothing was used, the earlier
  // start time stands.
  if (used > 0) pendingSinceUs_ = timing::MonotonicMicros();
}

void LinuxConsoleDevice::TakeInput() {
  while (keys_) {
    pollfd fd{in_, POLLIN, 0};
    if (timing::RetryEintr([&] { return poll(&fd, 1, 0); }) <= 0) break;
    if ((fd.revents & POLLIN) == 0) {  // hung up or closed
      GoHeadless();
      break;
    }
    char buffer[256];
    const ssize_t n = timing::RetryEintr([&] { return read(in_, buffer, sizeof buffer); });
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) {  // end of file or a hung-up terminal
      GoHeadless();
      break;
    }
    if (pending_.empty()) pendingSinceUs_ = timing::MonotonicMicros();
    pending_.append(buffer, static_cast<std::size_t>(n));
    Decode(false);
  }
  // Tested after reading, so bytes that have already arrived join a waiting Escape before it is
  // taken as a lone one.
  if (!pending_.empty() && timing::MonotonicMicros() - pendingSinceUs_ >= LoneEscapeMs * 1000u) {
    Decode(true);
  }
}

bool LinuxConsoleDevice::KeyWaiting() {
  if (queue_.empty()) TakeInput();
  return !queue_.empty();
}

bool LinuxConsoleDevice::TakeBreakKey() {
  if (!KeyWaiting() || queue_.front() != 3) return false;
  queue_.pop_front();
  return true;
}

std::uint8_t LinuxConsoleDevice::ReadKey() {
  while (!KeyWaiting()) {
    std::int64_t timeoutUs = -1;
    if (!pending_.empty()) {
      // With 20 ms gone the wait is 50000 - 20000 = 30000 us; past the limit it is 0, as the
      // unsigned subtraction would wrap. The next KeyWaiting then decodes what is pending as
      // final.
      const std::uint64_t waited = timing::MonotonicMicros() - pendingSinceUs_;
      const std::uint64_t limit = LoneEscapeMs * 1000u;
      timeoutUs = waited < limit ? static_cast<std::int64_t>(limit - waited) : 0;
    }
    // Without a keyboard this waits until a signal ends the program.
    pollfd fd{in_, POLLIN, 0};
    timing::PollOrBreak(&fd, keys_ ? 1 : 0, timeoutUs);
  }
  const std::uint8_t key = queue_.front();
  queue_.pop_front();
  return key;
}

void LinuxConsoleDevice::Restore() {
  if (restored_) return;
  restored_ = true;
  // Must come before show_ is cleared, since WriteAll sends nothing without it.
  WriteAll("\x1b[0m\x1b[?25h", false);
  if (rawSet_) {
    timing::RetryEintr([this] { return tcsetattr(in_, TCSANOW, &saved_); });
    rawSet_ = false;
  }
  show_ = false;
  keys_ = false;
}

}  // namespace screen
