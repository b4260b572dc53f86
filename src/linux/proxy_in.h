// Who called, on a socket line that a balancer may pass calls to: the
// PROXY protocol header at the start of the connection, read before telnet
// and before the door sends a byte.
//
// Contract:
//   - From a peer in the trusted networks (--proxy-from) the connection
//     must begin with a valid header, whole within waitUs: a header naming
//     a caller makes that caller the peer; a LOCAL one (the balancer's
//     health check) is no call; UNKNOWN and the families that name no
//     caller leave the connection's own peer. No header, an invalid one, the
//     connection's end before a whole one or the time up: refused.
//   - The header is taken off the connection byte for byte and nothing
//     after it: bytes are peeked, and only the header's are read. At most
//     ProxyMaxBytes; every wait is bounded by the one deadline and wakes
//     for a break signal.
//   - From any other peer nothing is awaited: bytes already waiting that
//     begin with a header's signature are refused (a balancer that
//     --proxy-from does not name, or a caller posing as one); anything else
//     is the caller's own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "line/address_text.h"
#include "line/caller_address.h"

namespace line {

// Long enough for a TCP retransmit, as proxy-protocol.txt asks of a receiver.
inline constexpr std::int64_t ProxyWaitUs = 5'000'000;

struct ProxyIn {
  enum class Outcome { Direct, Proxied, HealthCheck, Refused };
  Outcome outcome = Outcome::Direct;
  // Proxied: the header's caller and what it called; else the connection's
  // own ends, as given.
  CallerAddress address;
  int version = 0;    // the header's version; 0 when none was read
  std::string fault;  // Refused: what was wrong, naming the connection's peer
};

ProxyIn TakeProxyHeader(int fd, const CallerAddress& connection,
                        const std::vector<PeerNetwork>& trusted, std::int64_t waitUs = ProxyWaitUs);

// A balancer's health check that was over before the door could look: the
// balancer sent its LOCAL header and reset the connection at once (HAProxy
// does), so the socket has no peer any more, but the header is still
// queued. Ending it quietly trusts nothing of it: nobody is left to serve.
bool HealthCheckGone(int fd);

}  // namespace line
