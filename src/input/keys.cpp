#include "input/keys.h"

#include "screen/console.h"

// Placeholder; the timed key input lands with its tests.
namespace input {
std::uint8_t GetKeyTimed(std::uint8_t, std::uint16_t) { return screen::ConsoleReadKey(); }
std::uint8_t GetKey(std::uint8_t port, std::uint16_t minutes) {
  return GetKeyTimed(port, minutes);
}
}  // namespace input
