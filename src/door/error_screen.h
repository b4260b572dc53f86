// The error screen for start-up failures.
#pragma once

#include <array>
#include <cstdint>

#include "text/short_text.h"

namespace door {

extern text::Text255 PendingErrorText;

// Width 80, height 100, 16000 bytes of cells (character, attribute), the
// three sizes little-endian 16-bit at the front: 16,006 bytes in all.
inline constexpr std::size_t ErrorBackdropSize = 16006;
extern const std::array<std::uint8_t, ErrorBackdropSize> ErrorBackdrop;

// Paints the backdrop, writes PendingErrorText across row 14 and ends the
// program with ExitError.
[[noreturn]] void ShowErrorScreen();

void ResetErrorState();

}  // namespace door
