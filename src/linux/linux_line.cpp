#include "linux/linux_line.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "line/address_text.h"
#include "linux/proxy_in.h"
#include "linux/socket_line.h"
#include "linux/tty_line.h"

namespace line {

std::unique_ptr<FdLine> OpenFdLine(std::uint8_t port, const LineChoice& choice,
                                   std::string& failure, std::int64_t stallLimitUs) {
  const FdLine::Settings settings{
      .port = port,
      .telnet = choice.telnet,
      .negotiate = choice.telnet && choice.negotiate,
      .modem = choice.modem,
      .stallLimitUs = stallLimitUs,
  };
  if (choice.source == LineChoice::Source::Device)
    return TtyLine::Open(choice.path, settings, failure);
  struct stat info {};
  if (fstat(choice.fd, &info) != 0) {
    failure = std::strerror(errno);
    return nullptr;
  }
  if (S_ISSOCK(info.st_mode)) return SocketLine::Adopt(choice.fd, settings, failure);
  if (isatty(choice.fd) == 1) return TtyLine::Adopt(choice.fd, settings, failure);
  failure = std::string(S_ISFIFO(info.st_mode)  ? "a pipe"
                        : S_ISREG(info.st_mode) ? "a regular file"
                        : S_ISDIR(info.st_mode) ? "a directory"
                        : S_ISCHR(info.st_mode) ? "a character device"
                                                : "a file") +
            ", neither a tty nor a socket";
  return nullptr;
}

namespace {

// A balancer may stand before a socket's caller: the PROXY protocol header
// read, the caller it names made the peer. False when the line must not
// serve a call (refused, or a health check), with opened saying why.
bool TakeCaller(SocketLine& socket, const LineChoice& choice, OpenedLine& opened) {
  const ProxyIn in = TakeProxyHeader(socket.Fd(), socket.Address(), choice.proxyFrom);
  switch (in.outcome) {
    case ProxyIn::Outcome::Refused:
      opened.refused = true;
      opened.failure = in.fault;
      opened.peer = socket.Peer();
      return false;
    case ProxyIn::Outcome::HealthCheck: opened.healthCheck = true; return false;
    case ProxyIn::Outcome::Direct:
    case ProxyIn::Outcome::Proxied: break;
  }
  if (in.version > 0) socket.PassedOn(in.address, in.version);
  return true;
}

// sshd's own pty for the session (SSH_TTY) with its client in
// SSH_CONNECTION: the caller came in over ssh. Another tty (a BBS's node
// started from a sysop's ssh login inherits both) is not the session's.
bool SshSession(int fd, Endpoint& client) {
  const char* connection = std::getenv("SSH_CONNECTION");
  const char* tty = std::getenv("SSH_TTY");
  struct stat line {
  }, session{};
  if (connection == nullptr || tty == nullptr || fstat(fd, &line) != 0 ||
      stat(tty, &session) != 0 || !S_ISCHR(session.st_mode) || line.st_rdev != session.st_rdev)
    return false;
  const std::optional<Endpoint> peer = PeerFromSshConnection(connection);
  if (!peer) return false;
  client = *peer;
  return true;
}

}  // namespace

LinuxLine::LinuxLine() {
  InstallSerialDriver(&absent_);
}

LinuxLine::~LinuxLine() {
  Restore();
}

OpenedLine LinuxLine::Open(std::uint8_t port, const LineChoice& choice) {
  Restore();
  OpenedLine opened;
  if (choice.source == LineChoice::Source::Descriptor && !choice.proxyFrom.empty() &&
      HealthCheckGone(choice.fd)) {
    opened.healthCheck = true;
    return opened;
  }
  line_ = OpenFdLine(port, choice, opened.failure);
  if (!line_) {
    // A descriptor is handed over as the caller's line: one that is none is
    // a fault of the set-up, not a call to run locally.
    // One whose far end has gone already is a caller who hung up first.
    opened.gone = choice.source == LineChoice::Source::Descriptor &&
                  (ConnectionEnded(choice.fd) || TtyHungUp(choice.fd));
    opened.refused = choice.source == LineChoice::Source::Descriptor && !opened.gone;
    return opened;
  }
  if (auto* socket = dynamic_cast<SocketLine*>(line_.get());
      socket != nullptr && !TakeCaller(*socket, choice, opened)) {
    line_.reset();
    return opened;
  }
  InstallSerialDriver(line_.get());
  opened.open = true;
  opened.kind = line_->Kind();
  opened.peer = line_->Peer();
  opened.address = line_->Address();
  Endpoint client;
  if (choice.source == LineChoice::Source::Descriptor && dynamic_cast<TtyLine*>(line_.get()) &&
      SshSession(line_->Fd(), client)) {
    opened.kind = "ssh, " + opened.kind;
    opened.peer = PeerText(client);
  }
  return opened;
}

int LinuxLine::Fd() const {
  return line_ ? line_->Fd() : -1;
}

bool LinuxLine::CarrierPollable(std::uint8_t port) const {
  return line_ && line_->CarrierPollable(port);
}

std::uint64_t LinuxLine::InputHeldUntilUs() const {
  return line_ ? line_->InputHeldUntilUs() : 0;
}

int LinuxLine::Release() {
  auto* tty = dynamic_cast<TtyLine*>(line_.get());
  const int kept = tty != nullptr ? tty->KeepOpen() : -1;
  Restore();
  return kept;
}

void LinuxLine::Restore() {
  if (!line_) return;
  line_->Restore();
  InstallSerialDriver(&absent_);
  line_.reset();
}

}  // namespace line
