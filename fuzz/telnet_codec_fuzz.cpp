// The telnet codec on what a caller may send. Invariants:
//   - no input starts decompression: libtelnet never reports COMPRESS;
//   - the data bytes handed to the door never exceed the bytes received,
//     and are what the codec counts;
//   - the data and the replies to the peer are the same whether the input
//     comes whole or cut into pieces anywhere;
//   - input discarded (a purge, a flood) gives the door no data and the
//     peer the same replies as the input received;
//   - the same bytes sent by the door, whole or in those pieces, reach the
//     peer as they stand but for each 0xFF, doubled.
//
// The input: one byte that sets the pieces' sizes (1 to 16, as it cycles
// through its bits), then the bytes from the peer; a first byte with bit 7
// set makes the door offer its options first.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "linux/telnet_codec.h"

namespace {

using fuzz::Require;

struct Run {
  std::string toPeer, toDoor;
  line::TelnetCodec codec{[this](std::string_view b) { toPeer.append(b); },
                          [this](std::string_view b) { toDoor.append(b); }};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t pieces = data[0];
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

  Run whole;
  Run cut;
  Run discarded;
  if (pieces & 0x80) {
    whole.codec.Offer();
    cut.codec.Offer();
    discarded.codec.Offer();
  }
  whole.codec.Receive(input);
  discarded.codec.Discard(input);
  unsigned turn = 0;
  for (std::size_t at = 0; at < input.size(); ++turn) {
    const std::size_t piece = 1 + ((pieces >> (turn % 4)) & 0x0F);
    cut.codec.Receive(input.substr(at, piece));
    at += piece;
  }

  for (const Run* run : {&whole, &cut}) {
    Require(run->codec.CompressStarts() == 0, "the input started decompression");
    Require(run->codec.BytesReceived() == input.size(), "the codec miscounted its input");
    Require(run->codec.DataBytes() == run->toDoor.size(), "the codec miscounted its data");
    Require(run->toDoor.size() <= input.size(), "more data came out than went in");
  }
  Require(whole.toDoor == cut.toDoor, "the data depends on how the input was cut");
  Require(whole.toPeer == cut.toPeer, "the replies depend on how the input was cut");
  Require(discarded.toDoor.empty(), "discarded input reached the door");
  Require(discarded.toPeer == whole.toPeer, "discarded input was answered otherwise");
  Require(discarded.codec.BytesReceived() == input.size(), "the discard miscounted its input");

  std::string escaped;
  for (char c : input) {
    escaped += c;
    if (c == '\xff') escaped += c;
  }
  Run sentWhole;
  Run sentCut;
  sentWhole.codec.Send(input);
  turn = 0;
  for (std::size_t at = 0; at < input.size(); ++turn) {
    const std::size_t piece = 1 + ((pieces >> (turn % 4)) & 0x0F);
    sentCut.codec.Send(input.substr(at, piece));
    at += piece;
  }
  Require(sentWhole.toPeer == escaped, "the door's bytes reached the peer changed");
  Require(sentCut.toPeer == escaped, "the door's bytes depend on how they were cut");
  return 0;
}
