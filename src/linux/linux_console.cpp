#include "linux/linux_console.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

#include "linux/waits.h"
#include "run/exit.h"
#include "terminal/terminal_keys.h"

namespace screen {

namespace {

constexpr std::uint64_t MsToUs(unsigned ms) {
  return static_cast<std::uint64_t>(ms) * 1000u;
}

}  // namespace

LinuxConsoleDevice::LinuxConsoleDevice(int inFd, int outFd, int errFd) : in_(inFd), out_(outFd) {
  show_ = isatty(out_) == 1;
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
  if (!show_) return;
  OpenWriteFd();
  LearnSize();
  const std::string note = terminal::SmallTerminalNote(columns_, rows_);
  if (!note.empty() && errFd >= 0) {
    // A note that does not go out whole is told again at the end of the run.
    timing::WriteWhole(errFd, "wardex: " + note + "\n");
  }
  pauseHook_ = timing::AddPauseHook([this] { Flush(); });
}

LinuxConsoleDevice::~LinuxConsoleDevice() {
  Restore();
}

// A descriptor of its own for the terminal, so that O_NONBLOCK does not
// reach the shell and the other programs that share stdout's.
void LinuxConsoleDevice::OpenWriteFd() {
  const std::string path = "/proc/self/fd/" + std::to_string(out_);
  writeFd_ = timing::RetryEintr(
      [&] { return open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); });
  if (writeFd_ >= 0 && isatty(writeFd_) == 1) {
    ownWriteFd_ = true;
    return;
  }
  if (writeFd_ >= 0) close(writeFd_);
  writeFd_ = out_;
  const int flags = fcntl(out_, F_GETFL);
  if (flags >= 0 && (flags & O_NONBLOCK) == 0 && fcntl(out_, F_SETFL, flags | O_NONBLOCK) == 0)
    outFlags_ = flags;
}

void LinuxConsoleDevice::LearnSize() {
  winsize size{};
  if (timing::RetryEintr([&] { return ioctl(out_, TIOCGWINSZ, &size); }) != 0 || size.ws_col == 0 ||
      size.ws_row == 0)
    return;
  if (size.ws_col != columns_ || size.ws_row != rows_) haveShown_ = false;
  columns_ = size.ws_col;
  rows_ = size.ws_row;
}

void LinuxConsoleDevice::EndStall() {
  if (stalled_) timing::SetPauseWatch(-1);
  stalled_ = false;
}

void LinuxConsoleDevice::GoHeadless() {
  EndStall();
  show_ = false;
  keys_ = false;
  pending_.clear();
}

LinuxConsoleDevice::Sent LinuxConsoleDevice::WriteBounded(std::string_view bytes,
                                                          std::uint64_t waitUs, bool mayEnd) {
  const std::uint64_t until = timing::MonotonicMicros() + waitUs;
  while (!bytes.empty()) {
    const ssize_t n = write(writeFd_, bytes.data(), bytes.size());
    ++counts_.writes;
    if (n > 0) {
      counts_.bytes += static_cast<std::uint64_t>(n);
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) {
      if (mayEnd) run::CheckBreak();
      continue;
    }
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
      GoHeadless();  // the terminal has gone away
      return Sent::Gone;
    }
    const std::uint64_t now = timing::MonotonicMicros();
    if (now >= until) return Sent::Dropped;
    pollfd fd{writeFd_, POLLOUT, 0};
    const auto left = static_cast<std::int64_t>(until - now);
    if (mayEnd) {
      timing::PollOrBreak(&fd, 1, left);
    } else {
      poll(&fd, 1, static_cast<int>((left + 999) / 1000));
    }
  }
  return Sent::All;
}

void LinuxConsoleDevice::Show(const ConsoleView& view) {
  if (!show_) return;
  if (view.firstChanged >= 0 && view.lastChanged >= view.firstChanged) {
    const int first = view.firstChanged;
    const int last = std::min(view.lastChanged, ScreenColumns * ScreenRows - 1);
    if (first == last) {  // one byte drawn: two stores, not a copy
      next_.cells[first * 2] = view.cells[first * 2];
      next_.cells[first * 2 + 1] = view.cells[first * 2 + 1];
    } else {
      std::copy(view.cells + first * 2, view.cells + (last + 1) * 2,
                next_.cells.begin() + first * 2);
    }
    dirtyFirst_ = dirtyFirst_ < 0 ? first : std::min(dirtyFirst_, first);
    dirtyLast_ = std::max(dirtyLast_, last);
  }
  next_.cursorColumn = view.cursorColumn;
  next_.cursorRow = view.cursorRow;
  next_.cursorVisible = view.cursorVisible;
  // The first change after a frame starts its clock: the frame goes out at
  // the next pause, which usually comes within microseconds (the changes of
  // one fade step, one key's echo, go out together), or FrameGapMs after
  // that change in a run of output with no pause, the clock looked at every
  // few changes.
  const bool first = showsUnclocked_ == 0;
  if (showsUnclocked_++ % ShowsPerClockLook != 0) return;
  const std::uint64_t now = timing::MonotonicMicros();
  if (first) {
    firstChangeUs_ = now;
    return;
  }
  if (now - firstChangeUs_ >= MsToUs(FrameGapMs)) Flush();
}

void LinuxConsoleDevice::Flush() {
  if (!show_ || flushing_) return;
  flushing_ = true;
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{flushing_};
  if (timing::TakeResize()) {  // whatever the new size, the terminal may have lost cells
    LearnSize();
    haveShown_ = false;
  }
  SendFrame(true, MsToUs(TerminalWaitMs));
}

// The frame from shown_ to next_, out in full or dropped; after a drop,
// only once the terminal takes bytes again.
void LinuxConsoleDevice::SendFrame(bool mayEnd, std::uint64_t waitUs) {
  showsUnclocked_ = 0;
  if (haveShown_ && dirtyFirst_ < 0 && !bellWanted_ && next_.cursorRow == shown_.cursorRow &&
      next_.cursorColumn == shown_.cursorColumn && next_.cursorVisible == shown_.cursorVisible)
    return;
  if (stalled_) {
    pollfd fd{writeFd_, POLLOUT, 0};
    if (poll(&fd, 1, 0) <= 0 || (fd.revents & POLLOUT) == 0) return;
  }
  const terminal::FrameArea area{columns_, rows_, dirtyFirst_, dirtyLast_};
  terminal::EncodedFrame frame =
      terminal::EncodeFrameUpdate(haveShown_ ? &shown_ : nullptr, next_, area);
  if (bellWanted_) frame.bytes += '\a';
  // Until the frame is out in full the terminal's contents are not known.
  const bool hadShown = haveShown_;
  haveShown_ = false;
  switch (WriteBounded(frame.bytes, waitUs, mayEnd)) {
    case Sent::All:
      haveShown_ = hadShown;
      FrameOut(frame.sgr);
      break;
    case Sent::Dropped: FrameDropped(); break;
    case Sent::Gone: break;
  }
}

void LinuxConsoleDevice::FrameOut(int sgr) {
  if (!haveShown_) {
    shown_.cells = next_.cells;
  } else if (dirtyFirst_ >= 0) {
    std::copy(next_.cells.begin() + dirtyFirst_ * 2, next_.cells.begin() + (dirtyLast_ + 1) * 2,
              shown_.cells.begin() + dirtyFirst_ * 2);
  }
  shown_.cursorColumn = next_.cursorColumn;
  shown_.cursorRow = next_.cursorRow;
  shown_.cursorVisible = next_.cursorVisible;
  shown_.sgr = sgr;
  haveShown_ = true;
  ++counts_.frames;
  EndStall();
  bellWanted_ = false;
  dirtyFirst_ = dirtyLast_ = -1;
}

void LinuxConsoleDevice::FrameDropped() {
  ++counts_.dropped;
  haveShown_ = false;
  stalled_ = true;
  timing::SetPauseWatch(writeFd_);  // the waits end when it reads again
  bellWanted_ = false;
  dirtyFirst_ = dirtyLast_ = -1;
}

void LinuxConsoleDevice::Bell() {
  if (!show_) return;
  const std::uint64_t now = timing::MonotonicMicros();
  if (rangBell_ && now - lastBellUs_ < MsToUs(BellGapMs)) return;
  rangBell_ = true;
  lastBellUs_ = now;
  bellWanted_ = true;
}

void LinuxConsoleDevice::Decode(bool final) {
  std::vector<std::uint8_t> keys;
  const std::size_t used = terminal::DecodeTerminalKeys(pending_, final, keys);
  queue_.insert(queue_.end(), keys.begin(), keys.end());
  pending_.erase(0, used);
  if (used > 0) pendingSinceUs_ = timing::MonotonicMicros();
}

void LinuxConsoleDevice::TakeInput() {
  // A wait that has just looked at the keyboard and found nothing answers.
  for (bool look = !timing::QuietAtLastWait(in_); keys_ && look;) {
    pollfd fd{in_, POLLIN, 0};
    if (timing::RetryEintr([&] { return poll(&fd, 1, 0); }) <= 0) break;
    if ((fd.revents & POLLIN) == 0) {  // hung up or closed
      GoHeadless();
      break;
    }
    char buffer[256];
    timing::InputTaken(in_);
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
  if (!pending_.empty() && timing::MonotonicMicros() - pendingSinceUs_ >= LoneEscapeMs * 1000u) {
    Decode(true);
  }
}

bool LinuxConsoleDevice::KeyWaiting() {
  if (queue_.empty()) TakeInput();
  return !queue_.empty();
}

// Asked before every console write: the keyboard is looked at only when a
// key is queued or BreakCheckGapMs have passed, not once per byte drawn.
// Without a keyboard nothing can come. The clock is looked at on the first
// write after each wait and every few writes of a run with no wait between,
// which goes by in microseconds: a file drawn flat out reads no clock per
// byte, and a write after a pause still sees the time it took.
bool LinuxConsoleDevice::TakeBreakKey() {
  if (queue_.empty()) {
    if (!keys_) return false;
    const std::uint64_t wait = timing::WaitCount();
    if (wait == breakCheckWait_ && ++breakChecksUnclocked_ % WritesPerBreakClockLook != 0)
      return false;
    breakCheckWait_ = wait;
    breakChecksUnclocked_ = 0;
    const std::uint64_t now = timing::MonotonicMicros();
    if (now - lastBreakCheckUs_ < MsToUs(BreakCheckGapMs)) return false;
    lastBreakCheckUs_ = now;
  }
  if (!KeyWaiting() || queue_.front() != 3) return false;
  queue_.pop_front();
  return true;
}

std::uint8_t LinuxConsoleDevice::ReadKey() {
  while (!KeyWaiting()) {
    std::int64_t timeoutUs = -1;
    if (!pending_.empty()) {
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
  if (pauseHook_ != 0) timing::RemovePauseHook(pauseHook_);
  pauseHook_ = 0;
  if (show_ && !flushing_) {
    SendFrame(false, MsToUs(EndWaitMs));
    // A terminal that does not read loses what it has not read of the
    // door's frames: the last frame and the reset must reach it.
    if (stalled_) {
      tcflush(writeFd_, TCOFLUSH);
      EndStall();
      SendFrame(false, 0);
    }
  }
  if (show_) {
    constexpr std::string_view reset = "\x1b[0m\x1b[?25h";  // last of all
    if (WriteBounded(reset, MsToUs(EndWaitMs), false) == Sent::Dropped) {
      tcflush(writeFd_, TCOFLUSH);
      WriteBounded(reset, 0, false);
    }
  }
  EndStall();
  if (outFlags_ >= 0) fcntl(out_, F_SETFL, outFlags_);
  if (ownWriteFd_) close(writeFd_);
  ownWriteFd_ = false;
  outFlags_ = -1;
  if (rawSet_) {
    timing::RetryEintr([this] { return tcsetattr(in_, TCSANOW, &saved_); });
    rawSet_ = false;
  }
  show_ = false;
  keys_ = false;
}

// --- The prompt ----------------------------------------------------------

namespace {

// The echo, off while a password is typed and back however the command
// ends: a break signal puts the settings back before it takes its course.
constexpr int EchoSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
int echoFd = -1;
termios echoSaved{};
struct sigaction echoPrevious[std::size(EchoSignals)];

void PutEchoBackAndRaise(int sig) {
  tcsetattr(echoFd, TCSANOW, &echoSaved);
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

bool LinuxPromptDevice::InputIsTerminal() {
  return isatty(in_) == 1;
}

PromptDevice::Got LinuxPromptDevice::ReadLine(char* bytes, std::size_t capacity,
                                              std::size_t& length, std::string& why) {
  length = 0;
  bool any = false;
  for (;;) {
    char byte = 0;
    const ssize_t n = read(in_, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      why = std::strerror(errno);
      return Got::Failed;
    }
    if (n == 0 || byte == '\n') {
      any = any || n > 0;
      break;
    }
    any = true;
    if (length == capacity) return Got::TooLong;
    bytes[length++] = byte;
  }
  return any ? Got::Line : Got::Nothing;
}

bool LinuxPromptDevice::EchoOff(std::string& why) {
  if (tcgetattr(in_, &echoSaved) != 0) {
    why = std::strerror(errno);
    return false;
  }
  echoFd = in_;
  echoOff_ = true;
  struct sigaction action {};
  action.sa_handler = PutEchoBackAndRaise;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < std::size(EchoSignals); ++i)
    sigaction(EchoSignals[i], &action, &echoPrevious[i]);
  termios quiet = echoSaved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ECHONL;  // Enter still goes to the next line
  if (tcsetattr(in_, TCSAFLUSH, &quiet) == 0) return true;
  why = std::strerror(errno);
  EchoBack(false);
  return false;
}

void LinuxPromptDevice::EchoBack(bool dropTyped) {
  if (!echoOff_) return;
  if (dropTyped) tcflush(in_, TCIFLUSH);
  tcsetattr(in_, TCSAFLUSH, &echoSaved);
  for (std::size_t i = 0; i < std::size(EchoSignals); ++i)
    sigaction(EchoSignals[i], &echoPrevious[i], nullptr);
  echoFd = -1;
  echoOff_ = false;
}

bool LinuxPromptDevice::WriteOut(std::string_view text, std::string& why) {
  if (timing::WriteWhole(out_, text)) return true;
  why = std::strerror(errno);
  return false;
}

bool LinuxPromptDevice::WriteError(std::string_view text) {
  return timing::WriteWhole(err_, text);
}

}  // namespace screen
