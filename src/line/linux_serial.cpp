#include "line/linux_serial.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "door/exit.h"
#include "timing/waits.h"

namespace line {

namespace {

// How often a blocked transmit looks at the carrier again: a modem's carrier
// drop does not wake a poll for room in the output buffer.
constexpr std::int64_t CarrierRecheckUs = 100000;

std::array<std::string, LinuxSerialDriver::PortCount> StandardPaths() {
  std::array<std::string, LinuxSerialDriver::PortCount> paths;
  for (int i = 0; i < LinuxSerialDriver::PortCount; ++i) paths[i] = "/dev/ttyS" + std::to_string(i);
  return paths;
}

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

int IoctlRetry(int fd, unsigned long request, void* arg) {
  return timing::RetryEintr([&] { return ioctl(fd, request, arg); });
}

}  // namespace

LinuxSerialDriver::LinuxSerialDriver() : LinuxSerialDriver(StandardPaths()) {}

LinuxSerialDriver::LinuxSerialDriver(std::array<std::string, PortCount> paths) {
  for (int i = 0; i < PortCount; ++i) ports_[i].path = std::move(paths[i]);
}

LinuxSerialDriver::~LinuxSerialDriver() {
  Restore();
}

bool LinuxSerialDriver::Open(Port& p) {
  p.tried = true;
  if (p.path.empty()) return false;
  const int fd = timing::RetryEintr(
      [&] { return open(p.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); });
  if (fd < 0) return false;
  p.fd = fd;
  int bits = 0;
  p.modemLines = IoctlRetry(fd, TIOCMGET, &bits) == 0;
  if (tcgetattr(fd, &p.saved) == 0) {
    p.haveSaved = true;
    termios raw = p.saved;
    MakeRaw(raw);
    tcsetattr(fd, TCSANOW, &raw);
  }
  return true;
}

LinuxSerialDriver::Port* LinuxSerialDriver::Use(std::uint8_t port) {
  if (port >= PortCount) {
    lastPort_ = -1;
    return nullptr;
  }
  lastPort_ = port;
  Port& p = ports_[port];
  if (!p.tried && !restored_) Open(p);
  return p.fd >= 0 ? &p : nullptr;
}

bool LinuxSerialDriver::HasCarrier(Port& p) {
  int bits = 0;
  if (IoctlRetry(p.fd, TIOCMGET, &bits) == 0) return (bits & TIOCM_CAR) != 0;
  // A hung-up line answers every ioctl with EIO.
  if (errno == EIO) return false;
  // No modem-control lines: carrier while the other end is open.
  pollfd fd{p.fd, 0, 0};
  const int r = timing::RetryEintr([&] { return poll(&fd, 1, 0); });
  return r >= 0 && (fd.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0;
}

bool LinuxSerialDriver::FillAhead(Port& p) {
  if (p.aheadStart < p.aheadEnd) return true;
  p.aheadStart = p.aheadEnd = 0;
  for (;;) {
    const ssize_t n = read(p.fd, p.ahead.data(), p.ahead.size());
    if (n > 0) {
      p.aheadEnd = static_cast<std::size_t>(n);
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    return false;  // nothing waiting (EAGAIN), end of file, or a hung-up line (EIO)
  }
}

bool LinuxSerialDriver::Present() {
  if (lastPort_ < 0) return false;
  return Use(static_cast<std::uint8_t>(lastPort_)) != nullptr;
}

bool LinuxSerialDriver::Carrier(std::uint8_t port) {
  Port* p = Use(port);
  return p != nullptr && HasCarrier(*p);
}

bool LinuxSerialDriver::InputReady(std::uint8_t port) {
  Port* p = Use(port);
  return p != nullptr && FillAhead(*p);
}

std::uint8_t LinuxSerialDriver::Receive(std::uint8_t port) {
  Port* p = Use(port);
  if (p == nullptr) return 0;
  // The door receives only after InputReady; should it not, wait for a byte
  // while the carrier holds.
  while (!FillAhead(*p)) {
    if (!HasCarrier(*p)) return 0;
    pollfd fd{p->fd, POLLIN, 0};
    timing::PollOrBreak(&fd, 1, CarrierRecheckUs);
  }
  return p->ahead[p->aheadStart++];
}

void LinuxSerialDriver::Transmit(std::uint8_t port, std::uint8_t byte) {
  Port* p = Use(port);
  if (p == nullptr) return;
  for (;;) {
    const ssize_t n = write(p->fd, &byte, 1);
    if (n == 1) return;
    if (n < 0 && errno == EINTR) {
      door::CheckBreak();
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return;  // hung up or broken
    // The kernel's buffer is full: wait for room while the carrier holds.
    if (!HasCarrier(*p)) return;
    pollfd fd{p->fd, POLLOUT, 0};
    timing::PollOrBreak(&fd, 1, CarrierRecheckUs);
  }
}

bool LinuxSerialDriver::OutputBusy(std::uint8_t port) {
  Port* p = Use(port);
  if (p == nullptr) return false;
  int queued = 0;
  return IoctlRetry(p->fd, TIOCOUTQ, &queued) == 0 && queued > 0;
}

void LinuxSerialDriver::SetDtr(std::uint8_t port, bool raise) {
  Port* p = Use(port);
  if (p == nullptr) return;
  int bits = TIOCM_DTR;
  IoctlRetry(p->fd, raise ? TIOCMBIS : TIOCMBIC, &bits);  // a pty has no DTR: nothing happens
}

void LinuxSerialDriver::PurgeOutput(std::uint8_t port) {
  if (Port* p = Use(port)) tcflush(p->fd, TCOFLUSH);
}

void LinuxSerialDriver::PurgeInput(std::uint8_t port) {
  if (Port* p = Use(port)) {
    p->aheadStart = p->aheadEnd = 0;
    tcflush(p->fd, TCIFLUSH);
  }
}

int LinuxSerialDriver::Fd(std::uint8_t port) const {
  return port < PortCount ? ports_[port].fd : -1;
}

bool LinuxSerialDriver::CarrierPollable(std::uint8_t port) const {
  return port < PortCount && ports_[port].fd >= 0 && !ports_[port].modemLines;
}

void LinuxSerialDriver::Restore() {
  restored_ = true;
  for (Port& p : ports_) {
    if (p.fd < 0) continue;
    if (p.haveSaved) timing::RetryEintr([&] { return tcsetattr(p.fd, TCSANOW, &p.saved); });
    close(p.fd);
    p.fd = -1;
    p.aheadStart = p.aheadEnd = 0;
  }
}

}  // namespace line
