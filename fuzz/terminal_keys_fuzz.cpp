// The terminal key decoder on any bytes: the keys are the same whether the
// bytes arrive at once or in pieces, as reads from a terminal cut them.
// Each piece is decoded as it comes, what it leaves undecoded kept for the
// next; only after the last piece is the rest decoded as final, and final
// decoding uses up every byte.
//
// The same bytes as a UTF-8 caller's line gives them to the door: the line's
// key decoder, fed a byte at a time, gives the keys a decoding of the whole
// input character by character gives (ASCII as it stands, a character the
// CP437 table has from 128 up as its byte, nothing else).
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
#include "line/utf8_keys.h"
#include "terminal/terminal_keys.h"
#include "text/cp437.h"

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

// The line's keys, a byte at a time through the decoder.
std::string LineKeys(std::string_view input) {
  line::Utf8KeyDecoder decoder;
  std::string keys;
  for (char c : input)
    if (const auto key = decoder.Feed(static_cast<std::uint8_t>(c)))
      keys += static_cast<char>(*key);
  return keys;
}

// The same from the whole input, one character after another.
std::string WholeInputKeys(std::string_view input) {
  std::string keys;
  for (std::size_t at = 0; at < input.size();) {
    char32_t ch = 0;
    const int used = text::DecodeUtf8(input.substr(at), ch);
    if (used == 0) break;  // cut off at the end
    if (used < 0) {
      ++at;
      continue;
    }
    at += static_cast<std::size_t>(used);
    if (ch < 0x80) {
      keys += static_cast<char>(ch);
    } else if (const auto byte = text::UnicodeToCp437(ch); byte && *byte >= 0x80) {
      keys += static_cast<char>(*byte);
    }
  }
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  Require(LineKeys(input) == WholeInputKeys(input),
          "the line's UTF-8 keys differ from the whole input's characters");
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
