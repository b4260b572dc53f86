#include "door/status_bar.h"

// Placeholder; the status bar lands with its tests.
namespace door {
const std::string_view StatusBanner = "WARDEX";
void DrawStatusBar() {}
void PutTextAt(std::uint16_t, std::uint16_t, std::string_view, std::uint8_t, std::uint8_t) {}
void SetCellAttr(std::uint8_t, std::uint8_t, std::uint8_t) {}
}  // namespace door
