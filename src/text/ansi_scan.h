// Searches through a screen file's bytes for where the emulator's reading
// of them changes: the next control it acts on, the end of a sequence's
// parameters. The local emulator and a UTF-8 line's encoder read screens
// the same way and share these, eight bytes at a time.
//
// A word of eight bytes gets the top bit of each lane whose byte meets a
// test. A lane that meets it may disturb the lanes above it (a borrow, a
// carry), never those below, so the lowest lane set is exact: all that a
// search for the first such byte needs.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace text {

// The controls the emulator acts on in its Normal state: BEL, BS, TAB, LF,
// FF, CR and ESC. Every other byte there is a character.
constexpr bool IsAnsiControl(std::uint8_t byte) {
  return byte == 7 || byte == 8 || byte == 9 || byte == 10 || byte == 12 || byte == 13 ||
         byte == 27;
}

// The bytes of a sequence's parameters: 0-9 and ';'.
constexpr bool IsAnsiParameter(std::uint8_t byte) {
  return (byte >= '0' && byte <= '9') || byte == ';';
}

namespace scan {

inline constexpr std::uint64_t Ones = 0x0101010101010101u;
inline constexpr std::uint64_t Highs = 0x80 * Ones;

constexpr std::uint64_t LanesBelow(std::uint64_t w, std::uint8_t n) {  // n at most 128
  return (w - n * Ones) & ~w & Highs;
}
constexpr std::uint64_t LanesAbove(std::uint64_t w, std::uint8_t n) {  // n below 128
  return ((w + (127 - n) * Ones) | w) & Highs;
}
constexpr std::uint64_t LanesEqual(std::uint64_t w, std::uint8_t b) {
  return LanesBelow(w ^ (b * Ones), 1);
}
constexpr std::uint64_t LanesNonParameter(std::uint64_t w) {
  return LanesBelow(w, '0') | LanesAbove(w, ';') | LanesEqual(w, ':');
}
inline std::uint64_t Word(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}
constexpr int FirstLane(std::uint64_t lanes) {
  if constexpr (std::endian::native == std::endian::little) return std::countr_zero(lanes) / 8;
  return std::countl_zero(lanes) / 8;
}

inline constexpr std::array<bool, 256> Controls = [] {
  std::array<bool, 256> t{};
  for (int b = 0; b < 256; ++b) t[b] = IsAnsiControl(static_cast<std::uint8_t>(b));
  return t;
}();

}  // namespace scan

// The first byte from p on that IsAnsiControl, or end. All of them are
// below 0x20: a word with no byte below 0x20 is passed at once, and the
// first byte below 0x20 is looked up.
inline const char* FindAnsiControl(const char* p, const char* end) {
  while (end - p >= 8) {
    const std::uint64_t below = scan::LanesBelow(scan::Word(p), 0x20);
    if (below == 0) {
      p += 8;
      continue;
    }
    p += scan::FirstLane(below);
    if (scan::Controls[static_cast<std::uint8_t>(*p)]) return p;
    ++p;  // a character below 0x20 (a control byte's glyph)
  }
  for (; p < end; ++p)
    if (scan::Controls[static_cast<std::uint8_t>(*p)]) return p;
  return end;
}

// The first byte from p on that is no IsAnsiParameter, or end.
inline const char* FindNonParameter(const char* p, const char* end) {
  for (; end - p >= 8; p += 8) {
    const std::uint64_t other = scan::LanesNonParameter(scan::Word(p));
    if (other != 0) return p + scan::FirstLane(other);
  }
  for (; p < end; ++p)
    if (!IsAnsiParameter(static_cast<std::uint8_t>(*p))) return p;
  return end;
}

}  // namespace text
