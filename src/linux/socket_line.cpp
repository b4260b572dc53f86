#include "linux/socket_line.h"

#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "line/address_text.h"
#include "linux/waits.h"

namespace line {

namespace {

Endpoint EndpointOf(const sockaddr_storage& end) {
  if (end.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(end);
    std::array<std::uint8_t, 4> bytes{};
    std::memcpy(bytes.data(), &in.sin_addr, bytes.size());
    return Ipv4Endpoint(bytes, ntohs(in.sin_port));
  }
  if (end.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(end);
    std::array<std::uint8_t, 16> bytes{};
    std::memcpy(bytes.data(), &in6.sin6_addr, bytes.size());
    return Ipv6Endpoint(bytes, ntohs(in6.sin6_port));
  }
  return {};
}

std::string FamilyName(int family) {
  switch (family) {
    case AF_INET: return "tcp socket";
    case AF_INET6: return "tcp6 socket";
    case AF_UNIX: return "unix socket";
    default: return "stream socket";
  }
}

}  // namespace

bool ConnectionEnded(int fd) {
  int type = 0, listening = 0;
  socklen_t length = sizeof type;
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM) return false;
  length = sizeof listening;
  if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) != 0 || listening != 0)
    return false;
  sockaddr_storage peer{};
  length = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 || errno != ENOTCONN)
    return false;
  int error = 0;
  length = sizeof error;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error != 0) return true;
  sockaddr_storage own{};
  length = sizeof own;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&own), &length) != 0) return false;
  return (own.ss_family == AF_INET || own.ss_family == AF_INET6) && EndpointOf(own).port != 0;
}

SocketLine::SocketLine(int fd, const Settings& settings) : FdLine(fd, fd, settings) {}

SocketLine::~SocketLine() {
  Restore();
}

std::unique_ptr<SocketLine> SocketLine::Adopt(int fd, const Settings& settings,
                                              std::string& failure) {
  int type = 0;
  socklen_t length = sizeof type;
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0) {
    failure = std::strerror(errno);
    return nullptr;
  }
  if (type != SOCK_STREAM) {
    failure = type == SOCK_DGRAM ? "a datagram socket, not a connection" : "not a stream socket";
    return nullptr;
  }
  // A listening socket or one never connected has no caller behind it: it
  // would be taken for a silent one and hold the door.
  int listening = 0;
  length = sizeof listening;
  if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) == 0 && listening != 0) {
    failure = "a listening socket, not a connection";
    return nullptr;
  }
  sockaddr_storage peer{};
  length = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
    failure = errno == ENOTCONN ? "a socket with no connection" : std::strerror(errno);
    return nullptr;
  }
  std::unique_ptr<SocketLine> line(new SocketLine(fd, settings));
  sockaddr_storage own{};
  length = sizeof own;
  getsockname(fd, reinterpret_cast<sockaddr*>(&own), &length);
  line->kind_ = FamilyName(own.ss_family);
  line->address_ = {.remote = EndpointOf(peer), .local = EndpointOf(own)};
  line->peer_ = PeerText(line->address_.remote);
  return line;
}

void SocketLine::PassedOn(const CallerAddress& caller, int version) {
  address_ = caller;
  peer_ = PeerText(caller.remote);
  kind_ += ", PROXY v" + std::to_string(version);
}

ssize_t SocketLine::ReadSome(char* buffer, std::size_t size) {
  // A dropped connection is not read: a read would take the reset's error
  // that the host's next write is to meet instead of SIGPIPE.
  if (dropped_) return 0;
  const ssize_t n = recv(in_, buffer, size, MSG_DONTWAIT);
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
    peerGone_ = true;
    MarkGone();
  }
  return n;
}

ssize_t SocketLine::WriteSome(const char* bytes, std::size_t size) {
  return send(out_, bytes, size, MSG_DONTWAIT | MSG_NOSIGNAL);
}

bool SocketLine::KindCarrier() {
  pollfd fd{in_, POLLRDHUP, 0};
  const int r = timing::RetryEintr([&] { return poll(&fd, 1, 0); });
  const bool carrier = r >= 0 && (fd.revents & (POLLRDHUP | timing::HangUpEvents)) == 0;
  if (!carrier) peerGone_ = true;
  return carrier;
}

short SocketLine::KindHangUpEvents() const {
  return POLLRDHUP;
}

std::size_t SocketLine::KernelQueued() {
  int queued = 0;
  const int r = timing::RetryEintr([&] { return ioctl(out_, SIOCOUTQ, &queued); });
  return r == 0 && queued > 0 ? static_cast<std::size_t>(queued) : 0;
}

void SocketLine::KindPurgeInput() {
  DiscardWaiting();
}

bool SocketLine::KindDisconnect() {
  Drop();
  return true;
}

void SocketLine::KindRestore() {
  // A caller who hung up leaves a connection the host may still write to:
  // reset, its next write fails with ECONNRESET rather than SIGPIPE.
  if (peerGone_ || !KindCarrier()) Drop();
}

void SocketLine::Drop() {
  if (dropped_) return;
  const bool peerThere = KindCarrier();
  dropped_ = true;
  // The end of the stream after the door's last byte, for the caller...
  if (peerThere) shutdown(in_, SHUT_WR);
  // ...then a reset (connect to AF_UNSPEC), which ends the connection for
  // every process that holds the socket and leaves ECONNRESET for the
  // host's next write or read. A stream that is no TCP connection (a unix
  // socket) takes no reset: it is shut down both ways.
  sockaddr unspecified{};
  unspecified.sa_family = AF_UNSPEC;
  if (connect(in_, &unspecified, sizeof unspecified) != 0) shutdown(in_, SHUT_RDWR);
}

}  // namespace line
