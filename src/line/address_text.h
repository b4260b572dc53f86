// Addresses as text, both ways, beside caller_address.h's record: what a
// balancer's PROXY protocol header, sshd's SSH_CONNECTION and the sysop's
// --proxy-from spell, read strictly; the peer as the log writes it; the
// networks a balancer may call from.
//
//   - In: IPv4 as four decimal numbers 0-255 without heading zeros; IPv6 as
//     up to eight groups of one to four hex digits, one "::" at most, an
//     IPv4 tail allowed; a port as a decimal 0-65535 without heading zeros.
//     An IPv4-mapped IPv6 address is the IPv4 endpoint (Ipv6Endpoint).
//   - Out: the address as AddressText writes it, an IPv6 one in brackets,
//     then ":" and the port.
// Pure: no system calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "line/caller_address.h"

namespace line {

// "192.0.2.7:40112", "[2001:db8::7]:40112"; "" for an unknown endpoint.
std::string PeerText(const Endpoint& end);

// An address as text, its port 0; nullopt when it is not one.
std::optional<Endpoint> ParseAddress(std::string_view text);
// A port as text; nullopt when it is not one.
std::optional<std::uint16_t> ParsePort(std::string_view text);

// A network: an address and how many of its bits count.
struct PeerNetwork {
  Endpoint base;  // the bits past the prefix cleared, the port 0
  int bits = 0;
};

// "192.0.2.10,10.0.0.0/8,2001:db8::/32": addresses or address/bits, comma
// separated (an address alone is all its bits). nullopt with the fault in
// words for anything else: an empty item, a bad address, bits past the
// family's. An IPv4-mapped network (::ffff:10.0.0.0/104) is the IPv4 one.
std::optional<std::vector<PeerNetwork>> ParseNetworks(std::string_view text, std::string& fault);
// The port is not looked at; an unknown endpoint is in no network.
bool InNetworks(const Endpoint& end, const std::vector<PeerNetwork>& networks);

// The client's address and port from sshd's SSH_CONNECTION ("client port
// server port"); nullopt when its first two fields are not an address and
// a port.
std::optional<Endpoint> PeerFromSshConnection(std::string_view value);

}  // namespace line
