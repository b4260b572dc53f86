#include "screen/linux_console.h"

#include <poll.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include "door/exit.h"
#include "door/signals.h"
#include "screen/cp437.h"

namespace screen {

namespace {

// PC colour number -> ANSI colour number (black, blue, green, cyan, red,
// magenta, brown, grey -> black, red, green, yellow, blue, magenta, cyan, white).
constexpr int AnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// PC scan codes of the letters, a to z, for Alt+letter.
constexpr std::uint8_t LetterScan[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                         49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};

constexpr std::uint8_t ScanF1 = 59;  // F1-F10 are 59-68
constexpr std::uint8_t ScanF11 = 133;
constexpr std::uint8_t ScanF12 = 134;
constexpr std::uint8_t ScanUp = 72, ScanDown = 80, ScanLeft = 75, ScanRight = 77;
constexpr std::uint8_t ScanHome = 71, ScanEnd = 79, ScanPgUp = 73, ScanPgDn = 81;
constexpr std::uint8_t ScanIns = 82, ScanDel = 83;
constexpr std::uint8_t ScanShiftTab = 15;
constexpr std::uint8_t ScanCtrlAt = 3;  // Ctrl-@ (the NUL byte)

std::uint64_t MonotonicMicros() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000u +
         static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
}

void Extended(std::vector<std::uint8_t>& keys, std::uint8_t scan) {
  keys.push_back(0);
  keys.push_back(scan);
}

void CursorTo(std::string& out, int row, int column) {
  out += "\x1b[";
  out += std::to_string(row);
  out += ';';
  out += std::to_string(column);
  out += 'H';
}

// The scan code of a CSI sequence's key, 0 for none.
std::uint8_t CsiKey(std::string_view params, char final) {
  switch (final) {
    case 'A': return ScanUp;
    case 'B': return ScanDown;
    case 'C': return ScanRight;
    case 'D': return ScanLeft;
    case 'H': return ScanHome;
    case 'F': return ScanEnd;
    case 'P': return ScanF1;
    case 'Q': return ScanF1 + 1;
    case 'R': return ScanF1 + 2;
    case 'S': return ScanF1 + 3;
    case 'Z': return ScanShiftTab;
    case '~': break;
    default: return 0;
  }
  int n = 0;
  for (char c : params) {
    if (c < '0' || c > '9') break;
    n = n * 10 + (c - '0');
    if (n > 1000) return 0;
  }
  switch (n) {
    case 1:
    case 7: return ScanHome;
    case 2: return ScanIns;
    case 3: return ScanDel;
    case 4:
    case 8: return ScanEnd;
    case 5: return ScanPgUp;
    case 6: return ScanPgDn;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15: return static_cast<std::uint8_t>(ScanF1 + n - 11);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21: return static_cast<std::uint8_t>(ScanF1 + 5 + n - 17);
    case 23: return ScanF11;
    case 24: return ScanF12;
    default: return 0;
  }
}

// One sequence that starts with ESC. Returns the bytes used, 0 to wait for more.
std::size_t DecodeEscape(std::string_view in, bool final, std::vector<std::uint8_t>& keys) {
  auto lone = [&]() -> std::size_t {
    keys.push_back(27);
    return 1;
  };
  if (in.size() < 2) return final ? lone() : 0;
  const char second = in[1];
  if (second == '[') {
    if (in.size() >= 3 && in[2] == '[') {  // the Linux console's F1-F5: ESC [ [ A-E
      if (in.size() < 4) return final ? lone() : 0;
      if (in[3] >= 'A' && in[3] <= 'E')
        Extended(keys, static_cast<std::uint8_t>(ScanF1 + in[3] - 'A'));
      return 4;
    }
    std::size_t i = 2;
    while (i < in.size() && in[i] >= 0x30 && in[i] <= 0x3F) ++i;  // parameters
    while (i < in.size() && in[i] >= 0x20 && in[i] <= 0x2F) ++i;  // intermediates
    if (i >= in.size()) return final ? lone() : 0;
    if (in[i] < 0x40 || in[i] > 0x7E) return lone();
    const bool plain = in[2] >= '0' && in[2] <= ';';  // not a private sequence (mouse etc.)
    if (const std::uint8_t scan = plain || i == 2 ? CsiKey(in.substr(2, i - 2), in[i]) : 0) {
      Extended(keys, scan);
    }
    return i + 1;  // unknown sequences are dropped whole
  }
  if (second == 'O') {  // SS3: application-mode cursor keys, F1-F4, keypad
    if (in.size() < 3) {
      if (!final) return 0;
      Extended(keys, LetterScan['o' - 'a']);  // Alt+O
      return 2;
    }
    const char third = in[2];
    std::uint8_t scan = 0;
    switch (third) {
      case 'A': scan = ScanUp; break;
      case 'B': scan = ScanDown; break;
      case 'C': scan = ScanRight; break;
      case 'D': scan = ScanLeft; break;
      case 'H': scan = ScanHome; break;
      case 'F': scan = ScanEnd; break;
      case 'P':
      case 'Q':
      case 'R':
      case 'S': scan = static_cast<std::uint8_t>(ScanF1 + third - 'P'); break;
      default: break;
    }
    if (scan != 0) {
      Extended(keys, scan);
      return 3;
    }
    if (third == 'M') {  // keypad Enter
      keys.push_back(13);
      return 3;
    }
    if (third >= 'j' && third <= 'y') {  // keypad * + , - . / 0-9
      keys.push_back(static_cast<std::uint8_t>("*+,-./0123456789"[third - 'j']));
      return 3;
    }
    Extended(keys, LetterScan['o' - 'a']);  // Alt+O, then the byte after it
    return 2;
  }
  if ((second >= 'a' && second <= 'z') || (second >= 'A' && second <= 'Z')) {
    const int letter = (second | 0x20) - 'a';
    Extended(keys, LetterScan[letter]);
    return 2;
  }
  return lone();  // ESC then an ordinary key
}

}  // namespace

std::string SgrForAttr(std::uint8_t attr) {
  const int fg = attr & 0x0F;
  const int bg = (attr >> 4) & 0x07;
  std::string out = "\x1b[0;";
  out += std::to_string((fg < 8 ? 30 : 90) + AnsiColour[fg & 7]);
  out += ';';
  out += std::to_string(40 + AnsiColour[bg]);
  if (attr & 0x80) out += ";5";
  out += 'm';
  return out;
}

std::string EncodeFrame(const TerminalFrame* last, const TerminalFrame& next, int columns,
                        int rows) {
  const int shownColumns = std::clamp(columns, 1, ScreenColumns);
  const int shownRows = std::clamp(rows, 1, ScreenRows);
  std::string out;
  int atRow = 0;  // where the terminal's cursor stands after our output; 0: unknown
  int atColumn = 0;
  int attr = -1;  // the SGR state is taken as unknown at every frame's start
  for (int row = 1; row <= shownRows; ++row) {
    for (int column = 1; column <= shownColumns; ++column) {
      const int i = CellIndex(column, row) * 2;
      const std::uint8_t ch = next.cells[i];
      const std::uint8_t at = next.cells[i + 1];
      if (last != nullptr && last->cells[i] == ch && last->cells[i + 1] == at) continue;
      if (row != atRow || column != atColumn) CursorTo(out, row, column);
      if (at != attr) {
        out += SgrForAttr(at);
        attr = at;
      }
      AppendUtf8(out, ch == 0 ? U' ' : Cp437ToUnicode(ch));
      atRow = row;
      atColumn = column + 1;  // at the terminal's last column: a pending wrap, never
                              // followed on this row, so the next cell moves first
    }
  }
  const bool cursorMoved = last == nullptr || last->cursorColumn != next.cursorColumn ||
                           last->cursorRow != next.cursorRow;
  if (!out.empty() || cursorMoved) {
    CursorTo(out, std::clamp(next.cursorRow, 1, shownRows),
             std::clamp(next.cursorColumn, 1, shownColumns));
  }
  if (last == nullptr || last->cursorVisible != next.cursorVisible) {
    out += next.cursorVisible ? "\x1b[?25h" : "\x1b[?25l";
  }
  return out;
}

std::size_t DecodeTerminalKeys(std::string_view input, bool final,
                               std::vector<std::uint8_t>& keys) {
  std::size_t pos = 0;
  while (pos < input.size()) {
    const auto byte = static_cast<std::uint8_t>(input[pos]);
    const std::string_view rest = input.substr(pos);
    if (byte == 0x1B) {
      const std::size_t used = DecodeEscape(rest, final, keys);
      if (used == 0) break;
      pos += used;
    } else if (byte == 0x7F) {  // the Backspace key of a Linux terminal
      keys.push_back(8);
      ++pos;
    } else if (byte == 0) {
      Extended(keys, ScanCtrlAt);
      ++pos;
    } else if (byte < 0x80) {
      keys.push_back(byte);
      ++pos;
    } else {
      char32_t ch = 0;
      const int used = DecodeUtf8(rest, ch);
      if (used == 0) {
        if (!final) break;
        pos = input.size();  // a cut-off character: dropped
      } else if (used < 0) {
        ++pos;  // not UTF-8: dropped
      } else {
        if (const auto b = UnicodeToCp437(ch)) keys.push_back(*b);  // else no such key
        pos += static_cast<std::size_t>(used);
      }
    }
  }
  return pos;
}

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

void LinuxConsoleDevice::GoHeadless() {
  show_ = false;
  keys_ = false;
  pending_.clear();
}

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
        door::PollOrBreak(&fd, 1, -1);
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
  if (used > 0) pendingSinceUs_ = MonotonicMicros();
}

void LinuxConsoleDevice::TakeInput() {
  while (keys_) {
    pollfd fd{in_, POLLIN, 0};
    int r = poll(&fd, 1, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    if ((fd.revents & POLLIN) == 0) {  // hung up or closed
      GoHeadless();
      break;
    }
    char buffer[256];
    const ssize_t n = read(in_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) {  // end of file or a hung-up terminal
      GoHeadless();
      break;
    }
    if (pending_.empty()) pendingSinceUs_ = MonotonicMicros();
    pending_.append(buffer, static_cast<std::size_t>(n));
    Decode(false);
  }
  if (!pending_.empty() && MonotonicMicros() - pendingSinceUs_ >= LoneEscapeMs * 1000u) {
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
      const std::uint64_t waited = MonotonicMicros() - pendingSinceUs_;
      const std::uint64_t limit = LoneEscapeMs * 1000u;
      timeoutUs = waited < limit ? static_cast<std::int64_t>(limit - waited) : 0;
    }
    // Without a keyboard this waits until a signal ends the program.
    pollfd fd{in_, POLLIN, 0};
    door::PollOrBreak(&fd, keys_ ? 1 : 0, timeoutUs);
  }
  const std::uint8_t key = queue_.front();
  queue_.pop_front();
  return key;
}

void LinuxConsoleDevice::Restore() {
  if (restored_) return;
  restored_ = true;
  WriteAll("\x1b[0m\x1b[?25h", false);
  if (rawSet_) {
    int r;
    do r = tcsetattr(in_, TCSANOW, &saved_);
    while (r < 0 && errno == EINTR);
    rawSet_ = false;
  }
  show_ = false;
  keys_ = false;
}

}  // namespace screen
