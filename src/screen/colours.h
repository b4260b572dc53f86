// The PC's colour numbers and ANSI's name the same eight colours in another
// order: red and blue trade places, and so do cyan and brown (yellow). The
// order is its own inverse, so one table turns either into the other.
#pragma once

#include <array>
#include <cstdint>

namespace screen {

// PC colour (0-7: black, blue, green, cyan, red, magenta, brown, grey) to
// ANSI colour (0-7: black, red, green, yellow, blue, magenta, cyan, white),
// and ANSI to PC.
inline constexpr std::array<std::uint8_t, 8> PcAnsiColour = {0, 4, 2, 6, 1, 5, 3, 7};

}  // namespace screen
