#include "door/hash_password.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "door/password.h"
#include "text/cp437.h"
#include "text/wipe.h"

namespace door {

namespace {

// A typed line; a longer one is refused, not kept.
constexpr std::size_t MaxLineBytes = 256;

struct Line {
  std::array<char, MaxLineBytes> bytes{};
  std::size_t length = 0;

  std::string_view View() const { return {bytes.data(), length}; }
  ~Line() { text::WipeBytes(bytes.data(), bytes.size()); }
};

enum class Got { Line, Nothing, TooLong, Failed };

// One line from fd without its line end (LF, or CR LF); a last line without
// LF counts. A byte at a time, so that nothing past the line is taken from
// a pipe; reading stops at the bound, so no endless input is read on.
Got ReadLine(int fd, Line& line) {
  line.length = 0;
  bool any = false;
  for (;;) {
    char byte = 0;
    const ssize_t n = read(fd, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Got::Failed;
    if (n == 0 || byte == '\n') {
      any = any || n > 0;
      break;
    }
    any = true;
    if (line.length == line.bytes.size()) return Got::TooLong;
    line.bytes[line.length++] = byte;
  }
  if (line.length > 0 && line.bytes[line.length - 1] == '\r') line.bytes[--line.length] = 0;
  return any ? Got::Line : Got::Nothing;
}

// The typed line as the door sees it typed, CP437: UTF-8 decoded when the
// whole line is UTF-8, else the bytes as they stand.
bool ToCp437(std::string_view typed, Line& out, std::string& refused) {
  out.length = 0;
  for (std::size_t at = 0; at < typed.size();) {
    char32_t ch = 0;
    const int n = text::DecodeUtf8(typed.substr(at), ch);
    if (n <= 0) {
      std::copy(typed.begin(), typed.end(), out.bytes.begin());
      out.length = typed.size();
      return true;
    }
    // ASCII as it is, control characters too: the password's rules refuse
    // those by name.
    const std::optional<std::uint8_t> byte =
        ch < 0x80 ? std::optional<std::uint8_t>(static_cast<std::uint8_t>(ch))
                  : text::UnicodeToCp437(ch);
    if (!byte) {
      refused =
          "the password holds a character that code page 437 has not, so no caller "
          "can type it";
      return false;
    }
    out.bytes[out.length++] = static_cast<char>(*byte);
    at += static_cast<std::size_t>(n);
  }
  return true;
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

int Refuse(int err, const std::string& reason) {
  // With stderr gone the exit code alone tells.
  WriteAll(err, "wardex: " + reason + "\n");
  return 1;
}

// The terminal's echo, off while the password is typed and back however
// the command ends: a break signal puts the settings back before it takes
// its course.
constexpr int EchoSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
int echoFd = -1;
termios echoSaved{};
struct sigaction echoPrevious[std::size(EchoSignals)];

void PutEchoBackAndRaise(int sig) {
  tcsetattr(echoFd, TCSANOW, &echoSaved);
  signal(sig, SIG_DFL);
  raise(sig);
}

bool EchoOff(int fd) {
  if (tcgetattr(fd, &echoSaved) != 0) return false;
  echoFd = fd;
  struct sigaction action {};
  action.sa_handler = PutEchoBackAndRaise;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < std::size(EchoSignals); ++i)
    sigaction(EchoSignals[i], &action, &echoPrevious[i]);
  termios quiet = echoSaved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ECHONL;  // Enter still goes to the next line
  return tcsetattr(fd, TCSAFLUSH, &quiet) == 0;
}

void EchoBack() {
  if (echoFd < 0) return;
  tcsetattr(echoFd, TCSAFLUSH, &echoSaved);
  for (std::size_t i = 0; i < std::size(EchoSignals); ++i)
    sigaction(EchoSignals[i], &echoPrevious[i], nullptr);
  echoFd = -1;
}

// The password typed twice on the terminal in, with the echo off.
Got AskTwice(int in, int err, Line& first, std::string& refused) {
  Line second;
  if (!EchoOff(in)) {
    EchoBack();
    refused = std::string("cannot turn the terminal's echo off: ") + std::strerror(errno);
    return Got::Failed;
  }
  Got got = WriteAll(err, "Password: ") ? ReadLine(in, first) : Got::Failed;
  if (got == Got::Line) got = WriteAll(err, "Again: ") ? ReadLine(in, second) : Got::Failed;
  // What is left of a line too long stays out of the shell's next command.
  if (got == Got::TooLong) tcflush(in, TCIFLUSH);
  EchoBack();
  if (got == Got::Line && first.View() != second.View()) {
    refused = "the two passwords differ";
    return Got::Failed;
  }
  return got;
}

}  // namespace

int RunHashPassword(int in, int out, int err) {
  Line typed, cp437;
  std::string refused;
  const Got got = isatty(in) == 1 ? AskTwice(in, err, typed, refused) : ReadLine(in, typed);
  switch (got) {
    case Got::Line: break;
    case Got::Nothing: return Refuse(err, "no password given");
    case Got::TooLong: return Refuse(err, "the line is too long for a password");
    case Got::Failed:
      return Refuse(err, refused.empty()
                             ? std::string("cannot read the password: ") + std::strerror(errno)
                             : refused);
  }
  if (!ToCp437(typed.View(), cp437, refused)) return Refuse(err, refused);
  std::string hash = MakePasswordHash(cp437.View(), refused);
  if (hash.empty()) return Refuse(err, refused);
  hash += '\n';
  const bool written = WriteAll(out, hash);
  const int error = errno;
  text::WipeBytes(hash.data(), hash.size());
  if (!written) return Refuse(err, std::string("cannot write the hash: ") + std::strerror(error));
  return 0;
}

}  // namespace door
