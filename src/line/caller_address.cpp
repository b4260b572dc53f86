#include "line/caller_address.h"

#include <algorithm>
#include <cstddef>

namespace line {

namespace {

using Family = Endpoint::Family;

constexpr std::array<std::uint8_t, 12> MappedPrefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

// The version 2 header's fixed start (proxy-protocol.txt, 2.2).
constexpr char Signature[] = "\r\n\r\n\0\r\nQUIT\n";
constexpr std::size_t SignatureBytes = 12;
constexpr char Version2Proxy = 0x21;  // version 2, PROXY: the caller's address follows
constexpr char Version2Local = 0x20;  // version 2, LOCAL: no address
constexpr char TcpOverIpv4 = 0x11;
constexpr char TcpOverIpv6 = 0x21;
constexpr char Unspecified = 0x00;

// The 16 bytes of an end as IPv6: an IPv4 address as its mapped form.
std::array<std::uint8_t, 16> AsIpv6(const Endpoint& end) {
  if (end.family == Family::Ipv6) return end.address;
  std::array<std::uint8_t, 16> mapped{};
  std::copy(MappedPrefix.begin(), MappedPrefix.end(), mapped.begin());
  std::copy_n(end.address.begin(), 4, mapped.begin() + 12);
  return mapped;
}

std::string Ipv6Text(const std::array<std::uint8_t, 16>& bytes) {
  std::uint16_t groups[8];
  for (int i = 0; i < 8; ++i)
    groups[i] = static_cast<std::uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
  // The longest run of zero groups, the first of equal ones; one alone stays.
  int runAt = -1, runLength = 0;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    if (j - i > runLength && j - i >= 2) {
      runAt = i;
      runLength = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  static constexpr char Hex[] = "0123456789abcdef";
  std::string text;
  for (int i = 0; i < 8; ++i) {
    if (i == runAt) {
      text += "::";
      i += runLength - 1;
      continue;
    }
    if (!text.empty() && text.back() != ':') text += ':';
    bool digits = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const int digit = groups[i] >> shift & 0xf;
      if (digit != 0 || digits || shift == 0) {
        text += Hex[digit];
        digits = true;
      }
    }
  }
  return text;
}

void AppendBigEndian(std::string& out, std::uint16_t value) {
  out += static_cast<char>(value >> 8);
  out += static_cast<char>(value & 0xff);
}

void AppendBytes(std::string& out, const std::uint8_t* bytes, std::size_t count) {
  out.append(reinterpret_cast<const char*>(bytes), count);
}

}  // namespace

Endpoint Ipv4Endpoint(const std::array<std::uint8_t, 4>& address, std::uint16_t port) {
  Endpoint end{.family = Family::Ipv4, .port = port};
  std::copy(address.begin(), address.end(), end.address.begin());
  return end;
}

Endpoint Ipv6Endpoint(const std::array<std::uint8_t, 16>& address, std::uint16_t port) {
  if (std::equal(MappedPrefix.begin(), MappedPrefix.end(), address.begin()))
    return Ipv4Endpoint({address[12], address[13], address[14], address[15]}, port);
  return Endpoint{.family = Family::Ipv6, .address = address, .port = port};
}

std::string AddressText(const Endpoint& end) {
  switch (end.family) {
    case Family::None: return "";
    case Family::Ipv6: return Ipv6Text(end.address);
    case Family::Ipv4: break;
  }
  std::string text;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) text += '.';
    text += std::to_string(end.address[static_cast<std::size_t>(i)]);
  }
  return text;
}

Variables UcspiTcpVariables(const CallerAddress& address) {
  if (!address.Known()) return {};
  const bool ipv6 = address.remote.family == Family::Ipv6;
  Variables variables{{"PROTO", ipv6 ? "TCP6" : "TCP"}};
  const auto add = [&](const std::string& prefix) {
    variables.emplace_back(prefix + "LOCALIP", AddressText(address.local));
    variables.emplace_back(prefix + "LOCALPORT", std::to_string(address.local.port));
    variables.emplace_back(prefix + "REMOTEIP", AddressText(address.remote));
    variables.emplace_back(prefix + "REMOTEPORT", std::to_string(address.remote.port));
  };
  add("TCP");
  if (ipv6) add("TCP6");
  return variables;
}

std::string ProxyHeader(ProxyVersion version, const CallerAddress& address) {
  const bool known = address.Known();
  const bool ipv4 =
      known && address.remote.family == Family::Ipv4 && address.local.family == Family::Ipv4;
  if (version == ProxyVersion::V1) {
    if (!known) return "PROXY UNKNOWN\r\n";
    const auto text = [ipv4](const Endpoint& end) {
      return ipv4 ? AddressText(end) : Ipv6Text(AsIpv6(end));
    };
    return std::string("PROXY ") + (ipv4 ? "TCP4 " : "TCP6 ") + text(address.remote) + " " +
           text(address.local) + " " + std::to_string(address.remote.port) + " " +
           std::to_string(address.local.port) + "\r\n";
  }
  std::string header(Signature, SignatureBytes);
  if (!known) {
    header += Version2Local;
    header += Unspecified;
    AppendBigEndian(header, 0);
    return header;
  }
  header += Version2Proxy;
  header += ipv4 ? TcpOverIpv4 : TcpOverIpv6;
  AppendBigEndian(header, ipv4 ? 12 : 36);
  if (ipv4) {
    AppendBytes(header, address.remote.address.data(), 4);
    AppendBytes(header, address.local.address.data(), 4);
  } else {
    AppendBytes(header, AsIpv6(address.remote).data(), 16);
    AppendBytes(header, AsIpv6(address.local).data(), 16);
  }
  AppendBigEndian(header, address.remote.port);
  AppendBigEndian(header, address.local.port);
  return header;
}

}  // namespace line
