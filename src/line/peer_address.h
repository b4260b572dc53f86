// Who is at the other end of the caller's line, as the log names it: an
// IPv4 or IPv6 address and a port, from the socket, from a balancer's PROXY
// protocol header or from sshd's SSH_CONNECTION. Pure: text both ways and
// the networks a balancer may call from, with nothing of the system's.
//
//   - An IPv4 address mapped into IPv6 (::ffff:192.0.2.7, what a dual-stack
//     socket reports for an IPv4 caller) is held and written as the IPv4
//     address it is, so that one caller has one address in every log line.
//   - Text in is strict: IPv4 as four decimal numbers 0-255 without heading
//     zeros; IPv6 as up to eight groups of one to four hex digits, one "::"
//     at most, an IPv4 tail allowed; a port as a decimal 0-65535 without
//     heading zeros.
//   - Text out: IPv4 dotted, IPv6 as RFC 5952 writes it (lower case, the
//     longest run of zero groups as "::"), in brackets before its port.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace line {

struct PeerAddress {
  enum class Family : std::uint8_t { None, V4, V6 };
  Family family = Family::None;
  std::array<std::uint8_t, 16> bytes{};  // network order; IPv4 in the first 4
  std::uint16_t port = 0;

  friend bool operator==(const PeerAddress&, const PeerAddress&) = default;
};

// From the bytes of a socket address or a header, in network order. An
// IPv4-mapped IPv6 address becomes IPv4.
PeerAddress Ipv4Peer(const std::uint8_t* bytes, std::uint16_t port);
PeerAddress Ipv6Peer(const std::uint8_t* bytes, std::uint16_t port);

// "192.0.2.7", "2001:db8::7"; empty for Family::None.
std::string AddressText(const PeerAddress& peer);
// "192.0.2.7:40112", "[2001:db8::7]:40112"; empty for Family::None.
std::string PeerText(const PeerAddress& peer);

// An address as text; the port left 0. nullopt when it is not one.
std::optional<PeerAddress> ParseAddress(std::string_view text);
// A port as text; nullopt when it is not one.
std::optional<std::uint16_t> ParsePort(std::string_view text);

// A network: an address and the bits of it that count.
struct PeerNetwork {
  PeerAddress base;  // the bits past the prefix cleared
  int bits = 0;
};

// "192.0.2.10,10.0.0.0/8,2001:db8::/32": addresses or address/bits, comma
// separated (an address alone is all its bits). nullopt with the fault in
// words for anything else: an empty item, a bad address, bits past the
// family's. An IPv4-mapped network (::ffff:10.0.0.0/104) is the IPv4 one.
std::optional<std::vector<PeerNetwork>> ParseNetworks(std::string_view text, std::string& fault);
bool InNetworks(const PeerAddress& peer, const std::vector<PeerNetwork>& networks);

// The caller's address and port from sshd's SSH_CONNECTION ("client port
// server port"); nullopt when its first two fields are not an address and
// a port.
std::optional<PeerAddress> PeerFromSshConnection(std::string_view value);

}  // namespace line
