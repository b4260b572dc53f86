#include "line/peer_address.h"

#include <cstdio>

namespace line {

namespace {

using Family = PeerAddress::Family;

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A decimal number of at most maxDigits digits, no heading zero.
std::optional<unsigned> Decimal(std::string_view text, std::size_t maxDigits) {
  if (text.empty() || text.size() > maxDigits) return std::nullopt;
  if (text.size() > 1 && text[0] == '0') return std::nullopt;
  unsigned value = 0;
  for (const char c : text) {
    if (!IsDigit(c)) return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value;
}

std::optional<std::array<std::uint8_t, 4>> ParseIpv4(std::string_view text) {
  std::array<std::uint8_t, 4> out{};
  for (std::size_t i = 0; i < 4; ++i) {
    const std::size_t dot = i < 3 ? text.find('.') : text.size();
    if (dot == std::string_view::npos) return std::nullopt;
    const std::optional<unsigned> part = Decimal(text.substr(0, dot), 3);
    if (!part || *part > 255) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(*part);
    text.remove_prefix(i < 3 ? dot + 1 : dot);
  }
  return out;
}

// The colon-separated groups of one side of "::" (or of a whole address
// without one), appended to groups; the last may be an IPv4 tail when
// tailAllowed.
bool ParseGroups(std::string_view part, std::vector<std::uint16_t>& groups, bool tailAllowed) {
  if (part.empty()) return true;
  for (;;) {
    const std::size_t colon = part.find(':');
    const std::string_view group = part.substr(0, colon);
    if (colon == std::string_view::npos && tailAllowed &&
        group.find('.') != std::string_view::npos) {
      const auto v4 = ParseIpv4(group);
      if (!v4) return false;
      groups.push_back(static_cast<std::uint16_t>((*v4)[0] << 8 | (*v4)[1]));
      groups.push_back(static_cast<std::uint16_t>((*v4)[2] << 8 | (*v4)[3]));
      return true;
    }
    if (group.empty() || group.size() > 4) return false;
    unsigned value = 0;
    for (const char c : group) {
      const int digit = HexValue(c);
      if (digit < 0) return false;
      value = value << 4 | static_cast<unsigned>(digit);
    }
    groups.push_back(static_cast<std::uint16_t>(value));
    if (colon == std::string_view::npos) return true;
    part.remove_prefix(colon + 1);
  }
}

std::optional<std::array<std::uint8_t, 16>> ParseIpv6(std::string_view text) {
  std::vector<std::uint16_t> head, tail;
  const std::size_t gap = text.find("::");
  if (gap == std::string_view::npos) {
    if (!ParseGroups(text, head, true) || head.size() != 8) return std::nullopt;
  } else {
    if (!ParseGroups(text.substr(0, gap), head, false) ||
        !ParseGroups(text.substr(gap + 2), tail, true) || head.size() + tail.size() > 7)
      return std::nullopt;
  }
  std::array<std::uint8_t, 16> out{};
  for (std::size_t i = 0; i < head.size(); ++i) {
    out[2 * i] = static_cast<std::uint8_t>(head[i] >> 8);
    out[2 * i + 1] = static_cast<std::uint8_t>(head[i]);
  }
  const std::size_t from = 8 - tail.size();
  for (std::size_t i = 0; i < tail.size(); ++i) {
    out[2 * (from + i)] = static_cast<std::uint8_t>(tail[i] >> 8);
    out[2 * (from + i) + 1] = static_cast<std::uint8_t>(tail[i]);
  }
  return out;
}

bool Mapped(const std::uint8_t* bytes) {
  for (int i = 0; i < 10; ++i)
    if (bytes[i] != 0) return false;
  return bytes[10] == 0xff && bytes[11] == 0xff;
}

int FamilyBits(Family family) {
  return family == Family::V4 ? 32 : family == Family::V6 ? 128 : 0;
}

bool SamePrefix(const PeerAddress& a, const PeerAddress& b, int bits) {
  for (int i = 0; i < bits / 8; ++i)
    if (a.bytes[static_cast<std::size_t>(i)] != b.bytes[static_cast<std::size_t>(i)]) return false;
  if (bits % 8 == 0) return true;
  const auto mask = static_cast<std::uint8_t>(0xff << (8 - bits % 8));
  const auto at = static_cast<std::size_t>(bits / 8);
  return (a.bytes[at] & mask) == (b.bytes[at] & mask);
}

void ClearPastPrefix(PeerAddress& address, int bits) {
  for (std::size_t i = 0; i < address.bytes.size(); ++i) {
    const int kept = bits - static_cast<int>(i) * 8;
    if (kept >= 8) continue;
    address.bytes[i] &= kept <= 0 ? 0 : static_cast<std::uint8_t>(0xff << (8 - kept));
  }
}

}  // namespace

PeerAddress Ipv4Peer(const std::uint8_t* bytes, std::uint16_t port) {
  PeerAddress peer{.family = Family::V4, .port = port};
  for (std::size_t i = 0; i < 4; ++i) peer.bytes[i] = bytes[i];
  return peer;
}

PeerAddress Ipv6Peer(const std::uint8_t* bytes, std::uint16_t port) {
  if (Mapped(bytes)) return Ipv4Peer(bytes + 12, port);
  PeerAddress peer{.family = Family::V6, .port = port};
  for (std::size_t i = 0; i < 16; ++i) peer.bytes[i] = bytes[i];
  return peer;
}

std::string AddressText(const PeerAddress& peer) {
  const auto& b = peer.bytes;
  if (peer.family == Family::V4)
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
           std::to_string(b[3]);
  if (peer.family != Family::V6) return {};
  unsigned groups[8];
  for (std::size_t i = 0; i < 8; ++i)
    groups[i] = static_cast<unsigned>(b[2 * i] << 8 | b[2 * i + 1]);
  // The longest run of two or more zero groups, the first of equals.
  int runAt = -1, runLength = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    if (j - i > runLength) {
      runAt = i;
      runLength = j - i;
    }
    i = j > i ? j : i + 1;
  }
  std::string text;
  for (int i = 0; i < 8; ++i) {
    if (i == runAt) {
      text += "::";
      i += runLength - 1;
      continue;
    }
    if (!text.empty() && text.back() != ':') text += ':';
    char group[8];
    std::snprintf(group, sizeof group, "%x", groups[i]);
    text += group;
  }
  return text;
}

std::string PeerText(const PeerAddress& peer) {
  const std::string address = AddressText(peer);
  if (address.empty()) return {};
  const std::string port = ":" + std::to_string(peer.port);
  return peer.family == Family::V6 ? "[" + address + "]" + port : address + port;
}

std::optional<PeerAddress> ParseAddress(std::string_view text) {
  if (text.find(':') == std::string_view::npos) {
    const auto v4 = ParseIpv4(text);
    if (!v4) return std::nullopt;
    return Ipv4Peer(v4->data(), 0);
  }
  const auto v6 = ParseIpv6(text);
  if (!v6) return std::nullopt;
  return Ipv6Peer(v6->data(), 0);
}

std::optional<std::uint16_t> ParsePort(std::string_view text) {
  const std::optional<unsigned> port = Decimal(text, 5);
  if (!port || *port > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(*port);
}

std::optional<std::vector<PeerNetwork>> ParseNetworks(std::string_view text, std::string& fault) {
  std::vector<PeerNetwork> networks;
  for (;;) {
    const std::size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    const std::size_t slash = item.find('/');
    const std::string_view address = item.substr(0, slash);
    std::optional<PeerAddress> base = ParseAddress(address);
    if (!base) {
      fault = "'" + std::string(address) + "' is no IPv4 or IPv6 address";
      return std::nullopt;
    }
    // The bits of an IPv4-mapped network count from the IPv6 address's start.
    const bool mapped = base->family == Family::V4 && address.find(':') != std::string_view::npos;
    int bits = mapped ? 128 : FamilyBits(base->family);
    if (slash != std::string_view::npos) {
      const std::optional<unsigned> given = Decimal(item.substr(slash + 1), 3);
      if (!given || static_cast<int>(*given) > bits || (mapped && *given < 96)) {
        const std::string range = mapped ? "96-128" : "0-" + std::to_string(bits);
        fault = "'" + std::string(item) + "' has no prefix length " + range;
        return std::nullopt;
      }
      bits = static_cast<int>(*given);
    }
    if (mapped) bits -= 96;
    ClearPastPrefix(*base, bits);
    networks.push_back({*base, bits});
    if (comma == std::string_view::npos) return networks;
    text.remove_prefix(comma + 1);
  }
}

bool InNetworks(const PeerAddress& peer, const std::vector<PeerNetwork>& networks) {
  for (const PeerNetwork& network : networks)
    if (network.base.family == peer.family && peer.family != Family::None &&
        SamePrefix(peer, network.base, network.bits))
      return true;
  return false;
}

std::optional<PeerAddress> PeerFromSshConnection(std::string_view value) {
  const std::size_t space = value.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  std::optional<PeerAddress> peer = ParseAddress(value.substr(0, space));
  const std::string_view rest = value.substr(space + 1);
  const std::optional<std::uint16_t> port = ParsePort(rest.substr(0, rest.find(' ')));
  if (!peer || !port) return std::nullopt;
  peer->port = *port;
  return peer;
}

}  // namespace line
