#include "line/hangup.h"

// Placeholder; the hang-up lands with its tests.
namespace line {
void HangUp(std::uint8_t) {}
}  // namespace line
