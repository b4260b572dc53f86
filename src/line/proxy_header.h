// A balancer's PROXY protocol header at the start of a connection, which
// says whose call the balancer passes on: version 1 (one line of text) or
// version 2 (binary), as HAProxy's proxy-protocol.txt specifies them.
//
// Contract:
//   - ReadProxyHeader looks at the bytes received so far and says whether
//     they begin with a whole header, may still become one (and how many
//     more bytes at most belong to it), or cannot. Bytes after a whole
//     header are the caller's and are not looked at.
//   - Version 1: "PROXY TCP4|TCP6 source destination sport dport\r\n", at
//     most 107 bytes with its CR LF, every field as the text specifies it
//     (see address_text.h); "PROXY UNKNOWN" with anything up to the CR LF.
//     A CR or LF alone, or no CR LF within 107 bytes, is invalid.
//   - Version 2: the 12-byte signature, version 2, the command (LOCAL or
//     PROXY), the family and protocol, the length of what follows; then the
//     addresses, and TLVs, which are skipped. At most 16 + 65,535 bytes.
//   - A LOCAL header is the balancer's own connection (a health check); a
//     PROXY header for TCP over IPv4 or IPv6 names the caller; UNKNOWN and
//     the other families (UNIX, UDP, unspecified) say nothing of the caller,
//     whose address is then the connection's own.
//
// Why here: the header is read from the socket before telnet and before
// the door sends a byte, but what it says is a matter of bytes alone, and
// the fuzzer runs it on its own. The header a forwarder sends is written
// by ProxyHeader (caller_address.h).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "line/address_text.h"
#include "line/caller_address.h"

namespace line {

inline constexpr std::size_t ProxyV1MaxBytes = 107;
inline constexpr std::size_t ProxyV2FixedBytes = 16;
inline constexpr std::size_t ProxyMaxBytes = ProxyV2FixedBytes + 65535;

enum class ProxyKind {
  Partial,      // a header's start so far: more bytes are needed
  Proxied,      // a whole header naming the caller
  Unspecified,  // a whole header that names no caller (UNKNOWN, UNIX, UDP, UNSPEC)
  Local,        // a whole header of the balancer's own connection
  Invalid,      // no header, or one proxy-protocol.txt does not allow
};

// What the bytes received so far say.
struct ProxyReading {
  ProxyKind kind = ProxyKind::Partial;
  int version = 0;         // 1 or 2 once the first byte has told
  std::size_t length = 0;  // a whole header's bytes; the caller's come after them
  std::size_t more = 0;    // Partial: at most this many more bytes belong to the header
  Endpoint source;         // Proxied: the caller
  Endpoint destination;    // Proxied: what the caller called
  std::string fault;       // Invalid: what is wrong, in words
};

ProxyReading ReadProxyHeader(std::string_view bytes);

// True when the bytes begin with either version's signature ("PROXY " or
// the 12 bytes of version 2): a header, whether or not it is valid.
bool BeginsWithProxySignature(std::string_view bytes);

}  // namespace line
