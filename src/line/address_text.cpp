#include "line/address_text.h"

namespace line {

namespace {

using Family = Endpoint::Family;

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
  const auto put = [&out](std::size_t at, std::uint16_t group) {
    out[2 * at] = static_cast<std::uint8_t>(group >> 8);
    out[2 * at + 1] = static_cast<std::uint8_t>(group);
  };
  for (std::size_t i = 0; i < head.size(); ++i) put(i, head[i]);
  for (std::size_t i = 0; i < tail.size(); ++i) put(8 - tail.size() + i, tail[i]);
  return out;
}

int FamilyBits(Family family) {
  return family == Family::Ipv4 ? 32 : family == Family::Ipv6 ? 128 : 0;
}

bool SamePrefix(const Endpoint& a, const Endpoint& b, int bits) {
  for (std::size_t i = 0; i < static_cast<std::size_t>(bits / 8); ++i)
    if (a.address[i] != b.address[i]) return false;
  if (bits % 8 == 0) return true;
  const auto mask = static_cast<std::uint8_t>(0xff << (8 - bits % 8));
  const auto at = static_cast<std::size_t>(bits / 8);
  return (a.address[at] & mask) == (b.address[at] & mask);
}

void ClearPastPrefix(Endpoint& end, int bits) {
  for (std::size_t i = 0; i < end.address.size(); ++i) {
    const int kept = bits - static_cast<int>(i) * 8;
    if (kept >= 8) continue;
    end.address[i] &= kept <= 0 ? 0 : static_cast<std::uint8_t>(0xff << (8 - kept));
  }
}

}  // namespace

std::string PeerText(const Endpoint& end) {
  const std::string address = AddressText(end);
  if (address.empty()) return {};
  const std::string port = ":" + std::to_string(end.port);
  return end.family == Family::Ipv6 ? "[" + address + "]" + port : address + port;
}

std::optional<Endpoint> ParseAddress(std::string_view text) {
  if (text.find(':') == std::string_view::npos) {
    const auto v4 = ParseIpv4(text);
    if (!v4) return std::nullopt;
    return Ipv4Endpoint(*v4, 0);
  }
  const auto v6 = ParseIpv6(text);
  if (!v6) return std::nullopt;
  return Ipv6Endpoint(*v6, 0);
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
    std::optional<Endpoint> base = ParseAddress(address);
    if (!base) {
      fault = "'" + std::string(address) + "' is no IPv4 or IPv6 address";
      return std::nullopt;
    }
    // The bits of an IPv4-mapped network count from the IPv6 address's start.
    const bool mapped = base->family == Family::Ipv4 && address.find(':') != std::string_view::npos;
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

bool InNetworks(const Endpoint& end, const std::vector<PeerNetwork>& networks) {
  for (const PeerNetwork& network : networks)
    if (network.base.family == end.family && end.family != Family::None &&
        SamePrefix(end, network.base, network.bits))
      return true;
  return false;
}

std::optional<Endpoint> PeerFromSshConnection(std::string_view value) {
  const std::size_t space = value.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  std::optional<Endpoint> peer = ParseAddress(value.substr(0, space));
  const std::string_view rest = value.substr(space + 1);
  const std::optional<std::uint16_t> port = ParsePort(rest.substr(0, rest.find(' ')));
  if (!peer || !port) return std::nullopt;
  peer->port = *port;
  return peer;
}

}  // namespace line
