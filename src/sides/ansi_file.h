// Shows an ANSI screen file on both sides, a block at a time: to the local
// emulator, then to the caller (unless LocalMode).
#pragma once

#include <cstdint>
#include <string_view>

namespace sides {

void ShowAnsiFile(std::uint8_t port, std::string_view path);

}  // namespace sides
