#include "linux/proxy_in.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "line/proxy_header.h"
#include "linux/waits.h"

namespace line {

namespace {

ProxyIn Refused(std::string fault) {
  ProxyIn in;
  in.outcome = ProxyIn::Outcome::Refused;
  in.fault = std::move(fault);
  return in;
}

// Reads exactly count bytes the kernel holds already (they were peeked).
bool Consume(int fd, std::size_t count) {
  char buffer[4096];
  while (count > 0) {
    const std::size_t want = count < sizeof buffer ? count : sizeof buffer;
    const ssize_t n = timing::RetryEintr([&] { return recv(fd, buffer, want, MSG_DONTWAIT); });
    if (n <= 0) return false;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

ProxyIn TakeProxyHeader(int fd, const CallerAddress& connection,
                        const std::vector<PeerNetwork>& trusted, std::int64_t waitUs) {
  const Endpoint& peer = connection.remote;
  const std::string from =
      peer.family == Endpoint::Family::None ? "a socket with no address" : PeerText(peer);
  if (!InNetworks(peer, trusted)) {
    char look[12];
    const ssize_t n =
        timing::RetryEintr([&] { return recv(fd, look, sizeof look, MSG_PEEK | MSG_DONTWAIT); });
    if (n > 0 && BeginsWithProxySignature(std::string_view(look, static_cast<std::size_t>(n))))
      return Refused("a PROXY protocol header from " + from +
                     (trusted.empty() ? ", and no --proxy-from names a balancer"
                                      : ", which --proxy-from does not name"));
    ProxyIn in;
    in.address = connection;
    return in;
  }

  const std::uint64_t deadline = timing::MonotonicMicros() + static_cast<std::uint64_t>(waitUs);
  std::string got;
  std::string look;
  for (;;) {
    const ProxyReading sofar = ReadProxyHeader(got);
    const std::uint64_t now = timing::MonotonicMicros();
    if (now >= deadline)
      return Refused("no whole PROXY protocol header from " + from + " within " +
                     (waitUs % 1'000'000 == 0 ? std::to_string(waitUs / 1'000'000) + " s"
                                              : std::to_string(waitUs / 1000) + " ms"));
    pollfd wait{fd, POLLIN, 0};
    const int ready = timing::PollOrBreak(&wait, 1, static_cast<std::int64_t>(deadline - now));
    if (ready < 0) return Refused(std::string(std::strerror(errno)) + " on " + from);
    if (ready == 0) continue;
    look.resize(sofar.more);
    const ssize_t n = timing::RetryEintr(
        [&] { return recv(fd, look.data(), look.size(), MSG_PEEK | MSG_DONTWAIT); });
    if (n == 0)
      return Refused("the connection from " + from + " ended before a whole PROXY protocol header");
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return Refused(std::string(std::strerror(errno)) + " on " + from);
    }
    look.resize(static_cast<std::size_t>(n));
    const ProxyReading header = ReadProxyHeader(got + look);
    if (header.kind == ProxyKind::Invalid) return Refused(header.fault + " from " + from);
    // A header's start takes every byte looked at (none of them can be the
    // caller's yet); a whole one its own bytes alone.
    const std::size_t take =
        header.kind == ProxyKind::Partial ? look.size() : header.length - got.size();
    if (!Consume(fd, take))
      return Refused("the connection from " + from + " ended within its PROXY protocol header");
    got += look.substr(0, take);
    if (header.kind == ProxyKind::Partial) continue;

    ProxyIn in;
    in.version = header.version;
    in.address = connection;
    if (header.kind == ProxyKind::Local) in.outcome = ProxyIn::Outcome::HealthCheck;
    if (header.kind == ProxyKind::Proxied) {
      in.outcome = ProxyIn::Outcome::Proxied;
      in.address = {.remote = header.source, .local = header.destination};
    }
    return in;
  }
}

bool HealthCheckGone(int fd) {
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 || errno != ENOTCONN)
    return false;
  char look[256];
  const ssize_t n =
      timing::RetryEintr([&] { return recv(fd, look, sizeof look, MSG_PEEK | MSG_DONTWAIT); });
  return n > 0 && ReadProxyHeader(std::string_view(look, static_cast<std::size_t>(n))).kind ==
                      ProxyKind::Local;
}

}  // namespace line
