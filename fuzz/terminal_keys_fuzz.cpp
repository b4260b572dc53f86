// The terminal key decoder on any bytes: the keys are the same whether the
// bytes arrive at once or in pieces, as reads from a terminal cut them.
// Each piece is decoded as it comes, what it leaves undecoded kept for the
// next; only after the last piece is the rest decoded as final, and final
// decoding uses up every byte.
//
// The input is the bytes typed. They are cut at every single point (for
// inputs of up to 64 bytes: a key is a few bytes long), into single bytes,
// and at points drawn from the input itself.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "terminal/terminal_keys.h"

namespace {

using fuzz::Require;
using Keys = std::vector<std::uint8_t>;

constexpr std::size_t EveryCutUpTo = 64;

// Decodes the input cut at the given points (ascending, inside the input).
Keys InPieces(std::string_view input, const std::vector<std::size_t>& cuts) {
  Keys keys;
  std::string pending;
  std::size_t from = 0;
  auto take = [&](std::size_t to) {
    pending.append(input.substr(from, to - from));
    from = to;
    const std::size_t used = terminal::DecodeTerminalKeys(pending, false, keys);
    Require(used <= pending.size(), "the decoder used more bytes than it had");
    pending.erase(0, used);
  };
  for (std::size_t cut : cuts) take(cut);
  take(input.size());
  const std::size_t used = terminal::DecodeTerminalKeys(pending, true, keys);
  Require(used == pending.size(), "final decoding left bytes undecoded");
  return keys;
}

// Cut points from a small generator seeded by the input's bytes.
std::vector<std::size_t> DrawnCuts(std::string_view input) {
  std::uint32_t state = 2166136261u;
  for (unsigned char c : input) state = (state ^ c) * 16777619u;
  std::vector<std::size_t> cuts;
  for (std::size_t at = 0;;) {
    state = state * 1103515245u + 12345u;
    at += 1 + (state >> 16) % 7;
    if (at >= input.size()) return cuts;
    cuts.push_back(at);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  Keys whole;
  Require(terminal::DecodeTerminalKeys(input, true, whole) == size,
          "final decoding left bytes undecoded");
  Require(InPieces(input, {}) == whole, "decoding as it comes gives other keys");

  std::vector<std::size_t> each;
  for (std::size_t at = 1; at < size; ++at) each.push_back(at);
  Require(InPieces(input, each) == whole, "byte by byte gives other keys");
  Require(InPieces(input, DrawnCuts(input)) == whole, "pieces give other keys");
  if (size <= EveryCutUpTo) {
    for (std::size_t at = 1; at < size; ++at)
      Require(InPieces(input, {at}) == whole, "two pieces give other keys");
  }
  return 0;
}
