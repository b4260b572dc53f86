// Addresses as text: strict in (what a PROXY header, SSH_CONNECTION and
// --proxy-from spell), the peer as the log writes it, an IPv4-mapped
// address as IPv4; the networks of --proxy-from.
#include "line/address_text.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace {

using line::Endpoint;

TEST(AddressTextTest, TextInAndOut) {
  struct Case {
    const char* text;
    const char* written;  // nullptr: not an address
  };
  const Case cases[] = {
      {"192.0.2.7", "192.0.2.7"},
      {"0.0.0.0", "0.0.0.0"},
      {"255.255.255.255", "255.255.255.255"},
      {"2001:db8::7", "2001:db8::7"},
      {"2001:DB8:0:0:0:0:0:7", "2001:db8::7"},
      {"::1", "::1"},
      {"::", "::"},
      {"1::", "1::"},
      {"2001:db8:0:1:0:0:0:1", "2001:db8:0:1::1"},       // the longer run of zeros
      {"2001:0:0:1:0:0:1:1", "2001::1:0:0:1:1"},         // the first of equal runs
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},  // one zero group stays
      {"0001:0db8::0007", "1:db8::7"},
      {"::ffff:192.0.2.7", "192.0.2.7"},  // IPv4-mapped: the IPv4 address
      {"::FFFF:c000:0207", "192.0.2.7"},
      {"64:ff9b::192.0.2.7", "64:ff9b::c000:207"},  // another IPv4 tail stays IPv6
      {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
      {"01.2.3.4", nullptr},  // heading zeros
      {"1.2.3", nullptr},
      {"1.2.3.4.5", nullptr},
      {"256.1.1.1", nullptr},
      {"1.2.3.4 ", nullptr},
      {"1..2.3", nullptr},
      {"", nullptr},
      {"1:2:3:4:5:6:7", nullptr},
      {"1:2:3:4:5:6:7:8:9", nullptr},
      {"1::2::3", nullptr},
      {":::", nullptr},
      {"1:::2", nullptr},
      {":1::2", nullptr},
      {"12345::1", nullptr},
      {"g::1", nullptr},
      {"1.2.3.4::", nullptr},
      {"::1.2.3", nullptr},
      {"1:2:3:4:5:6:7::8", nullptr},  // "::" for no group
      {"[::1]", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto address = line::ParseAddress(c.text);
    if (c.written == nullptr) {
      EXPECT_FALSE(address);
      continue;
    }
    ASSERT_TRUE(address);
    EXPECT_EQ(line::AddressText(*address), c.written);
  }
}

TEST(AddressTextTest, APeerIsItsAddressAndPortIPv6InBrackets) {
  EXPECT_EQ(line::PeerText(line::Ipv4Endpoint({192, 0, 2, 7}, 40112)), "192.0.2.7:40112");
  std::array<std::uint8_t, 16> v6{0x20, 0x01, 0x0d, 0xb8};
  v6[15] = 7;
  EXPECT_EQ(line::PeerText(line::Ipv6Endpoint(v6, 40113)), "[2001:db8::7]:40113");
  // What a dual-stack socket reports for an IPv4 caller.
  const std::array<std::uint8_t, 16> mapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 5};
  EXPECT_EQ(line::PeerText(line::Ipv6Endpoint(mapped, 2323)), "127.0.0.5:2323");
  EXPECT_EQ(line::PeerText(Endpoint{}), "");
}

TEST(AddressTextTest, Ports) {
  EXPECT_EQ(line::ParsePort("0"), 0);
  EXPECT_EQ(line::ParsePort("65535"), 65535);
  for (const char* bad : {"", "65536", "023", "1a", "-1", "+1", "123456"})
    EXPECT_FALSE(line::ParsePort(bad)) << bad;
}

TEST(AddressTextTest, Networks) {
  struct Case {
    const char* networks;
    std::vector<const char*> in, out;
  };
  const Case cases[] = {
      {"192.0.2.10", {"192.0.2.10"}, {"192.0.2.11", "::ffff:192.0.2.11", "2001:db8::1"}},
      {"10.0.0.0/8,192.0.2.10",
       {"10.255.1.2", "::ffff:10.0.0.1", "192.0.2.10"},
       {"11.0.0.1", "192.0.2.9"}},
      {"192.0.2.130/25", {"192.0.2.128", "192.0.2.255"}, {"192.0.2.127"}},  // host bits cleared
      {"2001:db8::/32", {"2001:db8:ffff::1"}, {"2001:db9::1", "10.0.0.1"}},
      {"::ffff:10.0.0.0/104", {"10.1.2.3"}, {"11.0.0.1"}},  // the IPv4 network
      {"0.0.0.0/0", {"1.2.3.4"}, {"::1"}},
      {"::/0", {"::1", "2001:db8::1"}, {"1.2.3.4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.networks);
    std::string fault;
    const auto networks = line::ParseNetworks(c.networks, fault);
    ASSERT_TRUE(networks) << fault;
    for (const char* a : c.in)
      EXPECT_TRUE(line::InNetworks(*line::ParseAddress(a), *networks)) << a;
    for (const char* a : c.out)
      EXPECT_FALSE(line::InNetworks(*line::ParseAddress(a), *networks)) << a;
  }
  std::string fault;
  EXPECT_FALSE(line::InNetworks(Endpoint{}, *line::ParseNetworks("::/0,0.0.0.0/0", fault)))
      << "a socket with no address is in no network";
  const std::pair<const char*, const char*> faults[] = {
      {"", "'' is no IPv4 or IPv6 address"},
      {"10.0.0.1,", "'' is no IPv4 or IPv6 address"},
      {"10.0.0.0/33", "'10.0.0.0/33' has no prefix length 0-32"},
      {"2001:db8::/129", "'2001:db8::/129' has no prefix length 0-128"},
      {"10.0.0.0/", "'10.0.0.0/' has no prefix length 0-32"},
      {"10.0.0.0/08", "'10.0.0.0/08' has no prefix length 0-32"},
      {"::ffff:10.0.0.0/8", "'::ffff:10.0.0.0/8' has no prefix length 96-128"},
      {"bbs.example.org", "'bbs.example.org' is no IPv4 or IPv6 address"},
      {"10.0.0.1 10.0.0.2", "'10.0.0.1 10.0.0.2' is no IPv4 or IPv6 address"},
  };
  for (const auto& [text, fault] : faults) {
    std::string got;
    EXPECT_FALSE(line::ParseNetworks(text, got)) << text;
    EXPECT_EQ(got, fault);
  }
}

TEST(AddressTextTest, TheClientOfSshConnection) {
  struct Case {
    const char* value;
    const char* peer;  // nullptr: none
  };
  const Case cases[] = {
      {"192.0.2.7 40112 192.0.2.1 22", "192.0.2.7:40112"},
      {"2001:db8::7 40113 2001:db8::1 22", "[2001:db8::7]:40113"},
      {"::ffff:192.0.2.7 40114 ::ffff:192.0.2.1 22", "192.0.2.7:40114"},
      {"192.0.2.7 40112", "192.0.2.7:40112"},
      {"192.0.2.7", nullptr},
      {"192.0.2.7  40112 192.0.2.1 22", nullptr},
      {"192.0.2.7 99999 192.0.2.1 22", nullptr},
      {"x 1 y 2", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const auto peer = line::PeerFromSshConnection(c.value);
    if (c.peer == nullptr) {
      EXPECT_FALSE(peer);
      continue;
    }
    ASSERT_TRUE(peer);
    EXPECT_EQ(line::PeerText(*peer), c.peer);
  }
}

}  // namespace
