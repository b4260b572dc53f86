// Shows an ANSI screen file on both sides: each byte to the caller (unless
// LocalMode), then to the local emulator.
#pragma once

#include <cstdint>
#include <string_view>

namespace sides {

void ShowAnsiFile(std::uint8_t port, std::string_view path);

}  // namespace sides
