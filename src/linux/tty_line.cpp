#include "linux/tty_line.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "linux/waits.h"

namespace line {

bool TtyHungUp(int fd) {
  struct stat info {};
  termios settings{};
  return fstat(fd, &info) == 0 && S_ISCHR(info.st_mode) && tcgetattr(fd, &settings) != 0 &&
         errno == EIO;
}

namespace {

// Raw 8-bit mode: what cfmakeraw does, plus CLOCAL and XON/XOFF off.
void MakeRaw(termios& t) {
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                      IXON | IXOFF | IXANY);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  t.c_cflag |= CS8 | CREAD | CLOCAL;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
}

std::uint32_t SpeedBits(speed_t speed) {
  struct Entry {
    speed_t code;
    std::uint32_t bits;
  };
  static constexpr Entry Table[] = {
      {B300, 300},       {B1200, 1200},     {B2400, 2400},     {B4800, 4800},
      {B9600, 9600},     {B19200, 19200},   {B38400, 38400},   {B57600, 57600},
      {B115200, 115200}, {B230400, 230400}, {B460800, 460800}, {B921600, 921600},
  };
  for (const Entry& e : Table)
    if (e.code == speed) return e.bits;
  return DefaultBitsPerSecond;
}

// The slave side of a pty: Unix 98 ptys have the majors 136 to 143.
bool IsPtySlave(int fd) {
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode)) return false;
  const unsigned m = major(info.st_rdev);
  return m >= 136 && m <= 143;
}

int Ioctl(int fd, unsigned long request, void* arg) {
  return timing::RetryEintr([&] { return ioctl(fd, request, arg); });
}

std::string TtyName(int fd) {
  char name[256];
  if (ttyname_r(fd, name, sizeof name) == 0) return name;
  return "fd " + std::to_string(fd);
}

}  // namespace

TtyLine::TtyLine(int fd, bool owned, std::string path, const Settings& settings)
    : FdLine(fd, fd, settings), owned_(owned), modem_(settings.modem), path_(std::move(path)) {}

TtyLine::~TtyLine() {
  Restore();
}

std::unique_ptr<TtyLine> TtyLine::Open(const std::string& path, const Settings& settings,
                                       std::string& failure) {
  const int fd = timing::RetryEintr(
      [&] { return open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); });
  if (fd < 0) {
    failure = std::strerror(errno);
    return nullptr;
  }
  std::unique_ptr<TtyLine> line(new TtyLine(fd, true, path, settings));
  if (!line->TakeOver(failure)) return nullptr;
  return line;
}

std::unique_ptr<TtyLine> TtyLine::Adopt(int fd, const Settings& settings, std::string& failure) {
  std::unique_ptr<TtyLine> line(new TtyLine(fd, false, TtyName(fd), settings));
  if (!line->TakeOver(failure)) return nullptr;
  return line;
}

bool TtyLine::TakeOver(std::string& failure) {
  if (tcgetattr(in_, &saved_) != 0) {
    failure = std::strerror(errno);
    return false;  // the destructor closes what was opened; nothing else was changed
  }
  savedFlags_ = fcntl(in_, F_GETFL);
  if (savedFlags_ >= 0) fcntl(in_, F_SETFL, savedFlags_ | O_NONBLOCK);
  int bits = 0;
  modemLines_ = Ioctl(in_, TIOCMGET, &bits) == 0;
  pty_ = IsPtySlave(out_);
  bitsPerSecond_ = SpeedBits(cfgetospeed(&saved_));
  termios raw = saved_;
  MakeRaw(raw);
  timing::RetryEintr([&] { return tcsetattr(in_, TCSANOW, &raw); });
  // The door's own controlling terminal (--stdio on a tty): its hang-up,
  // the caller's or the one the door asks of a virtual modem, comes as a
  // SIGHUP, and it is the carrier's loss, not a request to end.
  const pid_t session = tcgetsid(in_);
  controlling_ = session >= 0 && session == getsid(0);
  if (controlling_) timing::SetHangUpIsCarrierLoss(true);
  return true;
}

int TtyLine::KeepOpen() {
  if (!owned_) return -1;
  keepOpen_ = true;
  return in_;
}

void TtyLine::KindRestore() {
  if (controlling_) timing::SetHangUpIsCarrierLoss(false);
  timing::RetryEintr([&] { return tcsetattr(in_, TCSANOW, &saved_); });
  // A device the door opened was opened without blocking; the next program
  // reads it as a terminal is read.
  if (savedFlags_ >= 0) fcntl(in_, F_SETFL, keepOpen_ ? savedFlags_ & ~O_NONBLOCK : savedFlags_);
  if (owned_ && !keepOpen_) close(in_);
}

ssize_t TtyLine::ReadSome(char* buffer, std::size_t size) {
  return read(in_, buffer, size);
}

ssize_t TtyLine::WriteSome(const char* bytes, std::size_t size) {
  return write(out_, bytes, size);
}

bool TtyLine::KindCarrier() {
  int bits = 0;
  if (modemLines_ && Ioctl(in_, TIOCMGET, &bits) == 0) return (bits & TIOCM_CAR) != 0;
  // A hung-up line answers every ioctl with EIO.
  if (modemLines_ && errno == EIO) return false;
  // No modem-control lines: carrier while the other end is open.
  pollfd fd{in_, 0, 0};
  const int r = timing::RetryEintr([&] { return poll(&fd, 1, 0); });
  return r >= 0 && (fd.revents & timing::HangUpEvents) == 0;
}

std::size_t TtyLine::KernelQueued() {
  int queued = 0;
  return Ioctl(out_, TIOCOUTQ, &queued) == 0 && queued > 0 ? static_cast<std::size_t>(queued) : 0;
}

void TtyLine::KindPurgeOutput() {
  tcflush(out_, TCOFLUSH);
}

void TtyLine::KindPurgeInput() {
  tcflush(in_, TCIFLUSH);
}

void TtyLine::KindDtr(bool raise) {
  int bits = TIOCM_DTR;
  Ioctl(in_, raise ? TIOCMBIS : TIOCMBIC, &bits);  // a pty has no DTR: nothing happens
}

std::uint32_t TtyLine::KindBitsPerSecond() {
  return bitsPerSecond_;
}

}  // namespace line
