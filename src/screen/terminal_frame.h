// The local screen as a terminal shows it, and the bytes that bring a
// terminal from one frame to the next: a pure function of the two frames.
//
// CP437 bytes are shown as their Unicode characters in UTF-8. Colours are
// SGR: the PC's colour numbers map onto ANSI's, the bright foregrounds 8-15
// are the bright SGR colours 90-97 rather than bold (bold changes the font
// on many terminals), and blink is SGR 5.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "screen/console_device.h"

namespace screen {

// What the terminal shows: the cells and the cursor.
struct TerminalFrame {
  std::array<std::uint8_t, CellBytes> cells{};
  int cursorColumn = 1;  // 1-based; 81 stands at column 80
  int cursorRow = 1;
  bool cursorVisible = true;
};

// The SGR sequence that sets a PC attribute (a full reset first).
std::string SgrForAttr(std::uint8_t attr);

// The bytes that turn a terminal showing last into one showing next, on a
// terminal of columns x rows (cells beyond it are left out). Without a last
// frame every cell is painted. Only changed cells are sent; the cursor is
// placed and its visibility set whenever anything changed. Returns "" when
// nothing did.
std::string EncodeFrame(const TerminalFrame* last, const TerminalFrame& next,
                        int columns = ScreenColumns, int rows = ScreenRows);

}  // namespace screen
