// Dropping the caller's line: a DTR pulse, then up to three "+++" / "ATH0".
#pragma once

#include <cstdint>

namespace sides {

void HangUp(std::uint8_t port);

}  // namespace sides
