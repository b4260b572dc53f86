// Row 25 of the local screen: banner, ANSI tag, "Local", time left.
#pragma once

#include <cstdint>
#include <string_view>

namespace door {

extern const std::string_view StatusBanner;  // at most 53 characters

void DrawStatusBar();
// The time field, rewritten at each minute step of a key wait.
void ShowMinutesLeft(std::uint16_t minutes);
void PutTextAt(std::uint16_t x, std::uint16_t y, std::string_view text, std::uint8_t background,
               std::uint8_t foreground);
void SetCellAttr(std::uint8_t x, std::uint8_t y, std::uint8_t attribute);

}  // namespace door
