#include "line/proxy_header.h"

#include <array>
#include <cstdint>

namespace line {

namespace {

constexpr std::string_view V1Signature = "PROXY ";
constexpr std::string_view V2Signature("\r\n\r\n\0\r\nQUIT\n", 12);

ProxyReading Invalid(int version, std::string fault) {
  ProxyReading h;
  h.kind = ProxyKind::Invalid;
  h.version = version;
  h.fault = std::move(fault);
  return h;
}

ProxyReading Partial(int version, std::size_t more) {
  ProxyReading h;
  h.version = version;
  h.more = more;
  return h;
}

// The bytes so far agree with the signature as far as they go.
bool SignatureSoFar(std::string_view bytes, std::string_view signature) {
  const std::size_t n = bytes.size() < signature.size() ? bytes.size() : signature.size();
  return bytes.substr(0, n) == signature.substr(0, n);
}

// The space-separated fields of a line, exactly one space between each.
bool SplitFields(std::string_view line, std::string_view (&fields)[5]) {
  for (std::size_t i = 0; i < 5; ++i) {
    const std::size_t space = line.find(' ');
    if ((space == std::string_view::npos) != (i == 4)) return false;
    fields[i] = line.substr(0, space);
    if (fields[i].empty()) return false;
    if (i < 4) line.remove_prefix(space + 1);
  }
  return true;
}

ProxyReading ReadV1(std::string_view bytes) {
  if (!SignatureSoFar(bytes, V1Signature)) return Invalid(1, "no PROXY protocol header");
  std::size_t end = 0;
  const std::size_t limit = bytes.size() < ProxyV1MaxBytes ? bytes.size() : ProxyV1MaxBytes;
  for (std::size_t i = 0; i < limit && end == 0; ++i) {
    if (bytes[i] == '\n') {
      if (i == 0 || bytes[i - 1] != '\r')
        return Invalid(1, "a PROXY protocol line with a LF alone");
      end = i + 1;
    } else if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] != '\n') {
      return Invalid(1, "a PROXY protocol line with a CR alone");
    }
  }
  if (end == 0) {
    if (bytes.size() >= ProxyV1MaxBytes)
      return Invalid(1, "a PROXY protocol line longer than 107 bytes");
    return Partial(1, ProxyV1MaxBytes - bytes.size());
  }
  ProxyReading h;
  h.version = 1;
  h.length = end;
  const std::string_view line = bytes.substr(V1Signature.size(), end - 2 - V1Signature.size());
  // UNKNOWN: whatever follows it up to the CR LF is ignored.
  if (line == "UNKNOWN" || line.starts_with("UNKNOWN ")) {
    h.kind = ProxyKind::Unspecified;
    return h;
  }
  std::string_view fields[5];
  if (!SplitFields(line, fields) || (fields[0] != "TCP4" && fields[0] != "TCP6"))
    return Invalid(1, "a PROXY protocol line of no TCP4, TCP6 or UNKNOWN");
  // The family the protocol names dictates the addresses' form.
  const bool six = fields[0] == "TCP6";
  std::optional<Endpoint> source = ParseAddress(fields[1]);
  std::optional<Endpoint> destination = ParseAddress(fields[2]);
  const std::optional<std::uint16_t> sourcePort = ParsePort(fields[3]);
  const std::optional<std::uint16_t> destinationPort = ParsePort(fields[4]);
  const auto formOf = [six](std::string_view text) {
    return (text.find(':') != std::string_view::npos) == six;
  };
  if (!source || !destination || !sourcePort || !destinationPort || !formOf(fields[1]) ||
      !formOf(fields[2]))
    return Invalid(1, "a PROXY protocol line with a malformed address or port");
  source->port = *sourcePort;
  destination->port = *destinationPort;
  h.kind = ProxyKind::Proxied;
  h.source = *source;
  h.destination = *destination;
  return h;
}

std::uint16_t Be16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[at]) << 8 |
                                    static_cast<std::uint8_t>(bytes[at + 1]));
}

template <std::size_t N>
std::array<std::uint8_t, N> Bytes(std::string_view bytes, std::size_t at) {
  std::array<std::uint8_t, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<std::uint8_t>(bytes[at + i]);
  return out;
}

ProxyReading ReadV2(std::string_view bytes) {
  if (!SignatureSoFar(bytes, V2Signature)) return Invalid(2, "no PROXY protocol header");
  if (bytes.size() < ProxyV2FixedBytes) return Partial(2, ProxyV2FixedBytes - bytes.size());
  const auto versionCommand = static_cast<std::uint8_t>(bytes[12]);
  if (versionCommand >> 4 != 2)
    return Invalid(2, "a PROXY protocol header of version " + std::to_string(versionCommand >> 4));
  const unsigned command = versionCommand & 0x0f;
  if (command > 1) return Invalid(2, "a PROXY protocol v2 header with an unassigned command");
  const auto familyProtocol = static_cast<std::uint8_t>(bytes[13]);
  const unsigned family = familyProtocol >> 4, protocol = familyProtocol & 0x0f;
  if (family > 3 || protocol > 2)
    return Invalid(2, "a PROXY protocol v2 header with an unassigned address family or protocol");
  const std::size_t length = Be16(bytes, 14);
  // LOCAL: the block, family and all, is skipped unread.
  static constexpr std::size_t AddressBytes[] = {0, 12, 36, 216};
  if (command == 1 && protocol != 0 && length < AddressBytes[family])
    return Invalid(2, "a PROXY protocol v2 header too short for its addresses");
  const std::size_t total = ProxyV2FixedBytes + length;
  if (bytes.size() < total) return Partial(2, total - bytes.size());
  ProxyReading h;
  h.version = 2;
  h.length = total;
  if (command == 0) {
    h.kind = ProxyKind::Local;
    return h;
  }
  constexpr std::size_t At = ProxyV2FixedBytes;
  if (familyProtocol == 0x11) {
    h.kind = ProxyKind::Proxied;
    h.source = Ipv4Endpoint(Bytes<4>(bytes, At), Be16(bytes, At + 8));
    h.destination = Ipv4Endpoint(Bytes<4>(bytes, At + 4), Be16(bytes, At + 10));
  } else if (familyProtocol == 0x21) {
    h.kind = ProxyKind::Proxied;
    h.source = Ipv6Endpoint(Bytes<16>(bytes, At), Be16(bytes, At + 32));
    h.destination = Ipv6Endpoint(Bytes<16>(bytes, At + 16), Be16(bytes, At + 34));
  } else {
    h.kind = ProxyKind::Unspecified;
  }
  return h;
}

}  // namespace

ProxyReading ReadProxyHeader(std::string_view bytes) {
  // Either signature's first byte tells the version.
  if (bytes.empty()) return Partial(0, ProxyV2FixedBytes);
  if (bytes[0] == V1Signature[0]) return ReadV1(bytes);
  if (bytes[0] == V2Signature[0]) return ReadV2(bytes);
  return Invalid(0, "no PROXY protocol header");
}

bool BeginsWithProxySignature(std::string_view bytes) {
  return bytes.starts_with(V1Signature) || bytes.starts_with(V2Signature);
}

}  // namespace line
