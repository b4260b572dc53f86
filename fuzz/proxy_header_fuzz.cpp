// The PROXY protocol header on what a balancer (or anyone who can reach
// the port) may send. Invariants:
//   - a whole header is no longer than the input, nor than the version's
//     bound (107 bytes, 16 + 65,535); a start never asks past that bound;
//   - the bytes after a whole header change nothing of it;
//   - taken off the connection as the door takes it (a peek of at most the
//     bytes the start asks for, cut by the input's first byte), the same
//     verdict as on the whole input, and never a byte past the header;
//   - the caller a header names is written as an address that reads back
//     the same; any address the input spells does too.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "line/address_text.h"
#include "line/caller_address.h"
#include "line/proxy_header.h"

namespace {

using fuzz::Require;
using line::ProxyKind;
using line::ProxyReading;

bool Same(const ProxyReading& a, const ProxyReading& b) {
  return a.kind == b.kind && a.version == b.version && a.length == b.length &&
         a.source == b.source && a.destination == b.destination && a.fault == b.fault;
}

void RoundTrip(const line::Endpoint& address) {
  const std::string text = line::AddressText(address);
  Require(!text.empty(), "an address written as nothing");
  auto again = line::ParseAddress(text);
  Require(again.has_value(), "an address written as text that does not read back");
  again->port = address.port;
  Require(*again == address, "an address read back as another");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t pieces = data[0];
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

  const ProxyReading whole = line::ReadProxyHeader(input);
  const std::size_t bound = whole.version == 1 ? line::ProxyV1MaxBytes : line::ProxyMaxBytes;
  switch (whole.kind) {
    case ProxyKind::Partial:
      Require(whole.more > 0, "a start that asks for nothing");
      Require(input.size() + whole.more <= bound, "a start that asks past the bound");
      break;
    case ProxyKind::Invalid: Require(!whole.fault.empty(), "refused without a word"); break;
    default:
      Require(whole.length > 0 && whole.length <= input.size(), "a header longer than its input");
      Require(whole.length <= bound, "a header past its bound");
      Require(Same(line::ReadProxyHeader(input.substr(0, whole.length)), whole),
              "the caller's bytes changed the header");
      if (whole.kind == ProxyKind::Proxied) {
        RoundTrip(whole.source);
        RoundTrip(whole.destination);
      }
  }

  // As the door takes it off the connection.
  std::string got;
  ProxyReading taken;
  for (unsigned turn = 0;; ++turn) {
    const ProxyReading sofar = line::ReadProxyHeader(got);
    const std::size_t arrived = 1 + ((pieces >> (turn % 4)) & 0x0F);
    const std::string_view waiting = input.substr(got.size(), arrived);
    const std::string_view look = waiting.substr(0, sofar.more);
    if (look.empty()) {
      taken = sofar;
      break;
    }
    taken = line::ReadProxyHeader(got + std::string(look));
    if (taken.kind == ProxyKind::Invalid) break;
    const std::size_t take =
        taken.kind == ProxyKind::Partial ? look.size() : taken.length - got.size();
    Require(take <= look.size(), "took more than was looked at");
    got.append(look.substr(0, take));
    if (taken.kind != ProxyKind::Partial) break;
  }
  if (whole.kind == ProxyKind::Invalid) {
    Require(taken.kind == ProxyKind::Invalid, "refused whole, taken in pieces");
  } else if (whole.kind == ProxyKind::Partial) {
    Require(taken.kind == ProxyKind::Partial && got == input, "a start taken otherwise in pieces");
  } else {
    Require(Same(taken, whole), "the header depends on how it arrived");
    Require(got.size() == whole.length, "took bytes past the header");
  }

  // Whatever the input spells as an address reads back the same.
  if (input.size() <= 64)
    if (const auto address = line::ParseAddress(input)) RoundTrip(*address);
  return 0;
}
