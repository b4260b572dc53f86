// Dropping the caller's line: a DTR pulse, then up to three "+++" / "ATH0";
// a line without a modem is dropped by its driver.
#pragma once

#include <cstdint>

namespace sides {

void HangUp(std::uint8_t port);

// Drops the line by what needs no bytes to the modem: a line without one (a
// socket) is shut down, else DTR is pulsed. For a line that takes no more
// output, where the modem commands could not get through.
void DropLine(std::uint8_t port);

// Drops a line the driver ends by itself, without a modem (a socket); a
// modem's line, or no line at all, is left as it is. True when dropped.
bool DropLineWithoutModem(std::uint8_t port);

}  // namespace sides
