// The PROXY protocol header as proxy-protocol.txt lays it out: both
// versions whole, every prefix of each a header's start that never asks
// for a byte past its end, and what proxy-protocol.txt does not allow.
#include "line/proxy_header.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using line::ProxyKind;
using namespace std::string_literals;

const std::string V2Signature = "\r\n\r\n\0\r\nQUIT\n"s;

// A version 2 header: signature, version and command, family and
// protocol, the length of the rest, the rest.
std::string V2(std::uint8_t versionCommand, std::uint8_t family, const std::string& rest,
               std::size_t length = std::string::npos) {
  if (length == std::string::npos) length = rest.size();
  return V2Signature + static_cast<char>(versionCommand) + static_cast<char>(family) +
         static_cast<char>(length >> 8) + static_cast<char>(length & 0xff) + rest;
}

const std::string V4Block =
    "\xc0\x00\x02\x07\x0a\x00\x00\x01\x9c\xb0\x00\x17"s;  // 192.0.2.7:40112 -> 10.0.0.1:23
const std::string V6Block = "\x20\x01\x0d\xb8"s + std::string(11, '\0') + "\x07"s +
                            std::string(15, '\0') +
                            "\x01\x9c\xb1\x09\x13"s;  // [2001:db8::7]:40113 -> [::1]:2323
const std::string MappedBlock = std::string(10, '\0') + "\xff\xff\x7f\x00\x00\x05"s +
                                std::string(10, '\0') + "\xff\xff\x7f\x00\x00\x01"s +
                                "\x9c\xb2\x09\x13"s;  // 127.0.0.5:40114
const std::string Tlvs = "\x04\x00\x02xx\x05\x00\x03id!\x20\x00\x05\x01\x00\x00\x00\x00"s;

struct Whole {
  const char* name;
  std::string bytes;  // the header
  ProxyKind kind;
  const char* source;  // the caller, when Proxied
  const char* destination;
};

std::vector<Whole> WholeHeaders() {
  const std::string worst =
      "PROXY UNKNOWN ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff "
      "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff 65535 65535\r\n";
  return {
      {"v1 TCP4", "PROXY TCP4 192.0.2.7 10.0.0.1 40112 23\r\n", ProxyKind::Proxied,
       "192.0.2.7:40112", "10.0.0.1:23"},
      {"v1 TCP6", "PROXY TCP6 2001:db8::7 ::1 40113 2323\r\n", ProxyKind::Proxied,
       "[2001:db8::7]:40113", "[::1]:2323"},
      {"v1 TCP6, an IPv4-mapped caller",
       "PROXY TCP6 ::ffff:127.0.0.5 ::ffff:127.0.0.1 40114 2323\r\n", ProxyKind::Proxied,
       "127.0.0.5:40114", "127.0.0.1:2323"},
      {"v1 the longest TCP6",
       "PROXY TCP6 ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff "
       "65535 65535\r\n",
       ProxyKind::Proxied, "[ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff]:65535",
       "[ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff]:65535"},
      {"v1 UNKNOWN", "PROXY UNKNOWN\r\n", ProxyKind::Unspecified, nullptr, nullptr},
      {"v1 UNKNOWN, the worst case of 107 bytes", worst, ProxyKind::Unspecified, nullptr, nullptr},
      {"v1 UNKNOWN, anything after it", "PROXY UNKNOWN \x01\xff junk\r\n"s, ProxyKind::Unspecified,
       nullptr, nullptr},
      {"v2 TCP over IPv4", V2(0x21, 0x11, V4Block), ProxyKind::Proxied, "192.0.2.7:40112",
       "10.0.0.1:23"},
      {"v2 TCP over IPv6", V2(0x21, 0x21, V6Block), ProxyKind::Proxied, "[2001:db8::7]:40113",
       "[::1]:2323"},
      {"v2 TCP over IPv6, an IPv4-mapped caller", V2(0x21, 0x21, MappedBlock), ProxyKind::Proxied,
       "127.0.0.5:40114", "127.0.0.1:2323"},
      {"v2 TLVs after the addresses, skipped", V2(0x21, 0x11, V4Block + Tlvs), ProxyKind::Proxied,
       "192.0.2.7:40112", "10.0.0.1:23"},
      {"v2 the longest header", V2(0x21, 0x11, V4Block + std::string(65535 - 12, 'T')),
       ProxyKind::Proxied, "192.0.2.7:40112", "10.0.0.1:23"},
      {"v2 LOCAL (a health check)", V2(0x20, 0x00, ""), ProxyKind::Local, nullptr, nullptr},
      {"v2 LOCAL with an address block, ignored", V2(0x20, 0x11, V4Block), ProxyKind::Local,
       nullptr, nullptr},
      {"v2 LOCAL of any family, its block skipped", V2(0x20, 0x31, "ab"), ProxyKind::Local, nullptr,
       nullptr},
      {"v2 PROXY UNSPEC", V2(0x21, 0x00, ""), ProxyKind::Unspecified, nullptr, nullptr},
      {"v2 PROXY over UDP", V2(0x21, 0x12, V4Block), ProxyKind::Unspecified, nullptr, nullptr},
      {"v2 PROXY over a UNIX stream", V2(0x21, 0x31, std::string(216, 'u')), ProxyKind::Unspecified,
       nullptr, nullptr},
  };
}

TEST(ProxyHeaderTest, WholeHeadersTheCallersBytesAfterThem) {
  for (const Whole& w : WholeHeaders()) {
    SCOPED_TRACE(w.name);
    const line::ProxyReading h = line::ReadProxyHeader(w.bytes + "\xff\xfd\x01keys"s);
    ASSERT_EQ(h.kind, w.kind) << h.fault;
    EXPECT_EQ(h.length, w.bytes.size());
    EXPECT_EQ(h.version, w.bytes[0] == 'P' ? 1 : 2);
    if (w.kind != ProxyKind::Proxied) continue;
    EXPECT_EQ(line::PeerText(h.source), w.source);
    EXPECT_EQ(line::PeerText(h.destination), w.destination);
  }
}

// Cut anywhere, a header is a start that asks for no byte past its end
// (version 2's length is known once its 16 bytes are in; version 1's end
// is its CR LF, within 107 bytes).
TEST(ProxyHeaderTest, CutAtEveryByteAStartThatAsksForNoMore) {
  for (const Whole& w : WholeHeaders()) {
    SCOPED_TRACE(w.name);
    const std::size_t step = w.bytes.size() > 1000 ? 997 : 1;
    for (std::size_t cut = 0; cut < w.bytes.size(); cut += step) {
      const line::ProxyReading h = line::ReadProxyHeader(std::string_view(w.bytes).substr(0, cut));
      ASSERT_EQ(h.kind, ProxyKind::Partial) << cut << ": " << h.fault;
      EXPECT_GT(h.more, 0u) << cut;
      if (w.bytes[0] == 'P' && cut > 0)
        EXPECT_LE(cut + h.more, line::ProxyV1MaxBytes) << cut;
      else if (cut >= line::ProxyV2FixedBytes)
        EXPECT_EQ(cut + h.more, w.bytes.size()) << cut;
      else
        EXPECT_LE(cut + h.more, line::ProxyV2FixedBytes) << cut;
    }
  }
}

TEST(ProxyHeaderTest, WhatProxyProtocolTxtDoesNotAllow) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* fault;
  };
  const std::string noHeader = "no PROXY protocol header";
  const std::string malformed = "a PROXY protocol line with a malformed address or port";
  const std::string protocol = "a PROXY protocol line of no TCP4, TCP6 or UNKNOWN";
  const Case cases[] = {
      {"a telnet client's first bytes", "\xff\xfb\x18"s, "no PROXY protocol header"},
      {"a caller's keys", "Sesame\r", "no PROXY protocol header"},
      {"lower case", "proxy TCP4 192.0.2.7 10.0.0.1 1 2\r\n", "no PROXY protocol header"},
      {"no space after PROXY", "PROXYTCP4 192.0.2.7 10.0.0.1 1 2\r\n", "no PROXY protocol header"},
      {"a v2 signature gone wrong", "\r\n\r\n\0\r\nQUIX\n"s, "no PROXY protocol header"},
      {"an LF alone", "PROXY TCP4 192.0.2.7 10.0.0.1 1 2\n",
       "a PROXY protocol line with a LF alone"},
      {"a CR alone", "PROXY TCP4 192.0.2.7\r10.0.0.1 1 2\r\n",
       "a PROXY protocol line with a CR alone"},
      {"no CR LF within 107 bytes", "PROXY UNKNOWN " + std::string(93, 'f') + "\r\n",
       "a PROXY protocol line longer than 107 bytes"},
      {"107 bytes without an end", "PROXY " + std::string(101, 'x'),
       "a PROXY protocol line longer than 107 bytes"},
      {"TCP5", "PROXY TCP5 192.0.2.7 10.0.0.1 1 2\r\n", protocol.c_str()},
      {"UNKNOWNX", "PROXY UNKNOWNX\r\n", protocol.c_str()},
      {"a field missing", "PROXY TCP4 192.0.2.7 10.0.0.1 1\r\n", protocol.c_str()},
      {"a field too many", "PROXY TCP4 192.0.2.7 10.0.0.1 1 2 3\r\n", protocol.c_str()},
      {"two spaces", "PROXY TCP4 192.0.2.7  10.0.0.1 1 2\r\n", protocol.c_str()},
      {"a space before CR LF", "PROXY TCP4 192.0.2.7 10.0.0.1 1 2 \r\n", protocol.c_str()},
      {"TCP4 with IPv6", "PROXY TCP4 2001:db8::7 10.0.0.1 1 2\r\n", malformed.c_str()},
      {"TCP6 with IPv4", "PROXY TCP6 192.0.2.7 ::1 1 2\r\n", malformed.c_str()},
      {"heading zeros in an address", "PROXY TCP4 192.0.2.07 10.0.0.1 1 2\r\n", malformed.c_str()},
      {"heading zeros in a port", "PROXY TCP4 192.0.2.7 10.0.0.1 01 2\r\n", malformed.c_str()},
      {"a port past 65535", "PROXY TCP4 192.0.2.7 10.0.0.1 65536 2\r\n", malformed.c_str()},
      {"a name for an address", "PROXY TCP4 bbs.example 10.0.0.1 1 2\r\n", malformed.c_str()},
      {"v2 version 1", V2(0x11, 0x11, V4Block), "a PROXY protocol header of version 1"},
      {"v2 version 3", V2(0x31, 0x11, V4Block), "a PROXY protocol header of version 3"},
      {"v2 an unassigned command", V2(0x22, 0x11, V4Block),
       "a PROXY protocol v2 header with an unassigned command"},
      {"v2 family 4", V2(0x21, 0x41, V4Block),
       "a PROXY protocol v2 header with an unassigned address family or protocol"},
      {"v2 protocol 3", V2(0x21, 0x13, V4Block),
       "a PROXY protocol v2 header with an unassigned address family or protocol"},
      {"v2 IPv4 in 11 bytes", V2(0x21, 0x11, V4Block.substr(0, 11)),
       "a PROXY protocol v2 header too short for its addresses"},
      {"v2 IPv6 in 35 bytes", V2(0x21, 0x21, V6Block.substr(0, 35)),
       "a PROXY protocol v2 header too short for its addresses"},
      {"v2 UNIX in 215 bytes", V2(0x21, 0x31, std::string(215, 'u')),
       "a PROXY protocol v2 header too short for its addresses"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const line::ProxyReading h = line::ReadProxyHeader(c.bytes);
    EXPECT_EQ(h.kind, ProxyKind::Invalid);
    EXPECT_EQ(h.fault, c.fault);
  }
}

// From an address --proxy-from does not name, a header is told by its
// signature alone, valid or not; a caller's bytes are not one.
TEST(ProxyHeaderTest, TheSignaturesFromAnyOtherAddress) {
  for (const std::string& header : {"PROXY TCP4 192.0.2.7 10.0.0.1 1 2\r\n"s, "PROXY junk"s,
                                    V2(0x21, 0x11, V4Block), V2Signature})
    EXPECT_TRUE(line::BeginsWithProxySignature(header)) << header;
  for (const std::string& caller : {"PROXY"s, "PROXIES\r"s, "\xff\xfb\x18"s, "\r\n\r\n"s, ""s})
    EXPECT_FALSE(line::BeginsWithProxySignature(caller)) << caller;
}

}  // namespace
