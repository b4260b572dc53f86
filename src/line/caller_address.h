// The caller's address: the two ends of the TCP connection a call came in
// on, and the forms the door passes them on in to what runs behind it.
//
//   - as text, an address as people write it: 192.0.2.7, 2001:db8::7;
//   - as the environment ucspi-tcp's tcpserver gives a program (PROTO,
//     TCPREMOTEIP, TCPREMOTEPORT, TCPLOCALIP, TCPLOCALPORT; an IPv6 call
//     also TCP6..., as Debian's ucspi-tcp-ipv6 sets them), for a command
//     after "--";
//   - as a PROXY protocol header, version 1 (a text line) or 2 (binary),
//     as HAProxy's proxy-protocol.txt specifies it, for a BBS the door
//     forwards the call to (--forward, --send-proxy).
//
// Pure: no system calls; the Linux line fills the address in.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace line {

// One end of a TCP connection: an IPv4 or IPv6 address and a port.
struct Endpoint {
  enum class Family : std::uint8_t { None, Ipv4, Ipv6 };
  Family family = Family::None;
  std::array<std::uint8_t, 16> address{};  // network order; IPv4 in the first four
  std::uint16_t port = 0;
  bool operator==(const Endpoint&) const = default;
};

Endpoint Ipv4Endpoint(const std::array<std::uint8_t, 4>& address, std::uint16_t port);
// An IPv4-mapped address (::ffff:a.b.c.d: an IPv4 caller on a dual-stack
// socket) is the IPv4 endpoint it stands for.
Endpoint Ipv6Endpoint(const std::array<std::uint8_t, 16>& address, std::uint16_t port);

// The connection a call came in on: the caller's end and the door's (the
// address the caller called). Both None on a line that is no TCP
// connection (a tty, a pipe, a unix socket, local mode).
struct CallerAddress {
  Endpoint remote;
  Endpoint local;
  bool Known() const {
    return remote.family != Endpoint::Family::None && local.family != Endpoint::Family::None;
  }
  bool operator==(const CallerAddress&) const = default;
};

// "192.0.2.7"; IPv6 in the form of RFC 5952 (lower case, no leading
// zeros, the longest run of two or more zero groups as "::"); "" for none.
std::string AddressText(const Endpoint& end);

// The ucspi-tcp variables of the connection, in the order set; none when
// the address is not known.
using Variables = std::vector<std::pair<std::string, std::string>>;
Variables UcspiTcpVariables(const CallerAddress& address);
// What tcpserver may set besides and the door cannot know (names from the
// DNS, the ident answer): a command must not find them left over from
// another connection (the balancer's, when the address came in a PROXY
// header).
inline constexpr std::string_view UcspiTcpOtherNames[] = {
    "TCPLOCALHOST",  "TCPREMOTEHOST",  "TCPREMOTEINFO",
    "TCP6LOCALHOST", "TCP6REMOTEHOST", "TCP6REMOTEINFO",
};

enum class ProxyVersion { V1, V2 };

// The PROXY protocol header that tells a server the caller's address,
// sent before any other byte. Version 1: "PROXY TCP4 src dst sport
// dport\r\n", TCP6 when an end is IPv6 (an IPv4 end then written as its
// IPv4-mapped IPv6 address), and "PROXY UNKNOWN\r\n" when the address is
// not known. Version 2: the 12-byte signature, version 2 with the PROXY
// command, TCP over IPv4 (12 address bytes) or IPv6 (36), the addresses,
// then the ports; when the address is not known, the LOCAL command with
// no address (the server then takes the connection's own ends, as for a
// balancer's health check). At most 16 + 36 bytes.
std::string ProxyHeader(ProxyVersion version, const CallerAddress& address);

}  // namespace line
