// The caller's address in the forms it is passed on in: the text of an
// address, the environment of tcpserver, and the PROXY protocol header of
// either version, byte for byte, with the address unknown as well.
#include "line/caller_address.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using line::CallerAddress;
using line::Endpoint;
using line::ProxyVersion;

Endpoint V6(std::array<std::uint16_t, 8> groups, std::uint16_t port = 0) {
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t i = 0; i < 8; ++i) {
    bytes[2 * i] = static_cast<std::uint8_t>(groups[i] >> 8);
    bytes[2 * i + 1] = static_cast<std::uint8_t>(groups[i] & 0xff);
  }
  return line::Ipv6Endpoint(bytes, port);
}

const CallerAddress kIpv4{line::Ipv4Endpoint({127, 0, 0, 5}, 40000),
                          line::Ipv4Endpoint({127, 0, 0, 1}, 2323)};
const CallerAddress kIpv6{V6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 7}, 1),
                          V6({0, 0, 0, 0, 0, 0, 0, 1}, 23)};

TEST(CallerAddressTest, AddressesAsPeopleWriteThem) {
  struct Case {
    Endpoint end;
    std::string text;
  };
  const Case cases[] = {
      {line::Ipv4Endpoint({192, 0, 2, 7}, 1), "192.0.2.7"},
      {line::Ipv4Endpoint({0, 0, 0, 0}, 1), "0.0.0.0"},
      {V6({0x2001, 0xdb8, 0, 0, 0, 0, 2, 1}), "2001:db8::2:1"},
      {V6({0x2001, 0xdb8, 0, 1, 1, 1, 1, 1}), "2001:db8:0:1:1:1:1:1"},  // one zero stays
      {V6({0x2001, 0, 0, 1, 0, 0, 0, 1}), "2001:0:0:1::1"},             // the longest run
      {V6({0x2001, 0xdb8, 0, 0, 1, 0, 0, 1}), "2001:db8::1:0:0:1"},     // the first of two
      {V6({0, 0, 0, 0, 0, 0, 0, 0}), "::"},
      {V6({0, 0, 0, 0, 0, 0, 0, 1}), "::1"},
      {V6({1, 0, 0, 0, 0, 0, 0, 0}), "1::"},
      {V6({0xfe80, 0, 0, 0, 0x00ab, 0xCDEF, 0x0f00, 0xffff}), "fe80::ab:cdef:f00:ffff"},
      // An IPv4 caller on a dual-stack socket is an IPv4 caller.
      {V6({0, 0, 0, 0, 0, 0xffff, 0xc000, 0x0207}), "192.0.2.7"},
      {Endpoint{}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(line::AddressText(c.end), c.text);
  EXPECT_EQ(V6({0, 0, 0, 0, 0, 0xffff, 0xc000, 0x0207}, 9).family, Endpoint::Family::Ipv4);
}

TEST(CallerAddressTest, TheEnvironmentAsTcpserverSetsIt) {
  EXPECT_EQ(line::UcspiTcpVariables(kIpv4), (line::Variables{{"PROTO", "TCP"},
                                                             {"TCPLOCALIP", "127.0.0.1"},
                                                             {"TCPLOCALPORT", "2323"},
                                                             {"TCPREMOTEIP", "127.0.0.5"},
                                                             {"TCPREMOTEPORT", "40000"}}));
  EXPECT_EQ(line::UcspiTcpVariables(kIpv6), (line::Variables{{"PROTO", "TCP6"},
                                                             {"TCPLOCALIP", "::1"},
                                                             {"TCPLOCALPORT", "23"},
                                                             {"TCPREMOTEIP", "2001:db8::7"},
                                                             {"TCPREMOTEPORT", "1"},
                                                             {"TCP6LOCALIP", "::1"},
                                                             {"TCP6LOCALPORT", "23"},
                                                             {"TCP6REMOTEIP", "2001:db8::7"},
                                                             {"TCP6REMOTEPORT", "1"}}));
  EXPECT_TRUE(line::UcspiTcpVariables(CallerAddress{}).empty()) << "nothing known, nothing set";
}

std::string Bytes(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out += static_cast<char>(b);
  return out;
}

TEST(CallerAddressTest, TheProxyHeaderOfEachVersion) {
  const std::string signature =
      Bytes({0x0D, 0x0A, 0x0D, 0x0A, 0x00, 0x0D, 0x0A, 0x51, 0x55, 0x49, 0x54, 0x0A});
  const CallerAddress mixed{line::Ipv4Endpoint({192, 0, 2, 1}, 5),
                            V6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 1}, 6)};
  const CallerAddress widest{line::Ipv4Endpoint({255, 255, 255, 255}, 65535),
                             line::Ipv4Endpoint({255, 255, 255, 255}, 65535)};
  struct Case {
    const char* name;
    ProxyVersion version;
    CallerAddress address;
    std::string header;
  };
  const Case cases[] = {
      {"v1 IPv4", ProxyVersion::V1, kIpv4, "PROXY TCP4 127.0.0.5 127.0.0.1 40000 2323\r\n"},
      {"v1 IPv6", ProxyVersion::V1, kIpv6, "PROXY TCP6 2001:db8::7 ::1 1 23\r\n"},
      {"v1 an IPv4 end beside an IPv6 one, as IPv6 in hex groups", ProxyVersion::V1, mixed,
       "PROXY TCP6 ::ffff:c000:201 2001:db8::1 5 6\r\n"},
      {"v1 the widest IPv4 line, proxy-protocol.txt's 56 bytes", ProxyVersion::V1, widest,
       "PROXY TCP4 255.255.255.255 255.255.255.255 65535 65535\r\n"},
      {"v1 unknown", ProxyVersion::V1, CallerAddress{}, "PROXY UNKNOWN\r\n"},
      {"v2 IPv4", ProxyVersion::V2, kIpv4,
       signature +
           Bytes({0x21, 0x11, 0x00, 12, 127, 0, 0, 5, 127, 0, 0, 1, 0x9C, 0x40, 0x09, 0x13})},
      {"v2 IPv6", ProxyVersion::V2, kIpv6,
       signature + Bytes({0x21, 0x21, 0x00, 36, 0x20, 0x01, 0x0d, 0xb8, 0,    0,    0,    0,   0, 0,
                          0,    0,    0,    0,  0,    7,    0,    0,    0,    0,    0,    0,   0, 0,
                          0,    0,    0,    0,  0,    0,    0,    1,    0x00, 0x01, 0x00, 0x17})},
      {"v2 mixed, both as IPv6", ProxyVersion::V2, mixed,
       signature +
           Bytes({0x21, 0x21, 0x00, 36,   0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 0, 2, 1,
                  0x20, 1,    0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,    1,    0,   5, 0, 6})},
      // Unknown: LOCAL, no address; the server takes the connection's ends.
      {"v2 unknown", ProxyVersion::V2, CallerAddress{},
       signature + Bytes({0x20, 0x00, 0x00, 0x00})},
      {"v2 half known is unknown", ProxyVersion::V2, CallerAddress{kIpv4.remote, Endpoint{}},
       signature + Bytes({0x20, 0x00, 0x00, 0x00})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string header = line::ProxyHeader(c.version, c.address);
    EXPECT_EQ(header, c.header) << ::testing::PrintToString(header);
    if (c.version == ProxyVersion::V2) {
      ASSERT_GE(header.size(), 16u);
      const auto length = static_cast<std::size_t>(static_cast<unsigned char>(header[14]) << 8 |
                                                   static_cast<unsigned char>(header[15]));
      EXPECT_EQ(header.size(), 16 + length) << "the length field covers the rest";
    }
  }
}

}  // namespace
