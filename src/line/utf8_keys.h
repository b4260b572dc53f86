// The keys a caller's UTF-8 terminal sends, as CP437 bytes: ASCII as it
// stands; a character of two to four bytes becomes the byte that shows it
// in code page 437 (so "é", C3 A9, is 0x82), and is dropped when code page
// 437 has no such character or shows it only as the glyph of a control
// byte (a typed "♪" must not be an Enter, nor "⌂" a Backspace). A malformed
// sequence is dropped: a byte that cannot start a character, a character
// cut short by a byte that cannot go on with it (that byte is then read
// afresh), an over-long form. A character cut across reads is joined: its
// first bytes wait in the decoder for the rest.
#pragma once

#include <cstdint>
#include <optional>

namespace line {

class Utf8KeyDecoder {
 public:
  // The key the byte completes, if it completes one.
  std::optional<std::uint8_t> Feed(std::uint8_t byte);
  // True while the first bytes of a character wait for the rest.
  bool Pending() const { return count_ > 0; }
  // Drops what waits; the bytes of a character are wiped once it is done.
  void Reset();

 private:
  char bytes_[4] = {};
  std::uint8_t count_ = 0;
};

}  // namespace line
