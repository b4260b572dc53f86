// Timed key input from either side: the program's only way of waiting.
#pragma once

#include <cstdint>

namespace input {

// One key from the local keyboard or the caller's line. While it waits it
// counts the budget of minutes down on the status bar and ends the program
// on carrier loss (255), a used-up budget (255) or 300 s without a key (250).
std::uint8_t GetKeyTimed(std::uint8_t port, std::uint16_t minutes);

// GetKeyTimed, with the two-byte form of an extended key turned into one 0.
std::uint8_t GetKey(std::uint8_t port, std::uint16_t minutes);

// What shows the minutes left at each minute step of a wait: the door's
// status bar hands over its time field when it is drawn. Until then a step
// shows nothing.
using MinutesLeftShow = void (*)(std::uint16_t minutes);
void ShowMinutesLeftWith(MinutesLeftShow show);

void ResetKeysState();

}  // namespace input
