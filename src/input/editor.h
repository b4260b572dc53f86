// The line editor: a masked input field with a colour-fade echo.
#pragma once

#include <bitset>
#include <cstdint>

#include "text/short_text.h"

namespace input {

// A set of byte values 0-255.
using ByteSet = std::bitset<256>;

ByteSet ByteRange(std::uint8_t first, std::uint8_t last);

void InputLine(std::uint16_t minutes, std::uint8_t port, std::uint8_t x, std::uint8_t y,
               std::uint8_t maxLength, std::uint8_t colour, std::uint8_t background,
               ByteSet acceptedKeys, ByteSet endingKeys, text::Text255& typed,
               std::uint8_t eraseColour, std::uint8_t echoChar);

void FadeEcho(std::uint8_t port, std::uint8_t character, std::uint8_t colour,
              std::uint8_t stepDelay);

}  // namespace input
