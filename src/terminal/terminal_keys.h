// The keys a terminal sends, as the PC's keyboard gives them: CP437 bytes;
// the escape sequences of the function, cursor and editing keys and
// ESC+letter (Alt) as 0 and the PC scan code; a lone Escape as 27. The
// Backspace key, which a Linux terminal sends as DEL (127), is 8, as the
// PC's Backspace key gives 8. UTF-8 characters are their CP437 bytes; one
// that code page 437 lacks types nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace terminal {

// Turns the bytes a terminal sends for typed keys into PC key codes
// (appended to keys). Returns how many bytes it used: a sequence that may
// still go on is left for later unless final is true (nothing followed it
// in time), when it counts as what has arrived so far.
std::size_t DecodeTerminalKeys(std::string_view input, bool final, std::vector<std::uint8_t>& keys);

}  // namespace terminal
