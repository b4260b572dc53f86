// The local screen as a terminal shows it, and the bytes that bring a
// terminal from one frame to the next: a pure function of the two frames
// (and of what the terminal is known to be left in after the last one).
//
// CP437 bytes are shown as their Unicode characters in UTF-8. Colours are
// SGR: the PC's colour numbers map onto ANSI's, the bright foregrounds 8-15
// are the bright SGR colours 90-97 rather than bold (bold changes the font
// on many terminals), and blink is SGR 5.
//
// The encoder sends as little as it can: only cells that look different (a
// blank shows its background only, so two blanks on one background look
// alike whatever their foreground), the SGR parameters that change, the
// shortest cursor move (CR, LF, BS, relative moves, the cells in between
// sent again, or an absolute position), and where rows of the last frame
// come back shifted up, a scroll by the terminal itself: delete lines at
// the top of the rows that moved, insert as many at the bottom (DL/IL, so
// that rows below, the status bar, stay). Lines a terminal scrolls in are
// blank in its current background, as terminals with background colour
// erase (xterm, VTE, tmux, the Linux console) make them.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "screen/console_device.h"

namespace terminal {

// What the terminal shows: the cells and the cursor.
struct TerminalFrame {
  std::array<std::uint8_t, screen::CellBytes> cells{};
  int cursorColumn = 1;  // 1-based; 81 stands at column 80
  int cursorRow = 1;
  bool cursorVisible = true;
  // The attribute the terminal's SGR state stands at after this frame's
  // bytes; -1 when not known. Set from EncodedFrame on the frame shown.
  int sgr = -1;
};

// The terminal a frame goes to, and where the frames can differ.
struct FrameArea {
  int columns = screen::ScreenColumns;  // the terminal's size; cells beyond it are left out
  int rows = screen::ScreenRows;
  // Cells outside firstCell..lastCell (indexes, inclusive) are the same in
  // both frames; only these are compared. firstCell -1: none differ.
  int firstCell = 0;
  int lastCell = screen::ScreenColumns * screen::ScreenRows - 1;
};

struct EncodedFrame {
  std::string bytes;
  int sgr = -1;  // the SGR state the bytes leave the terminal in
};

// The SGR sequence that sets a PC attribute (a full reset first).
std::string SgrForAttr(std::uint8_t attr);

// The bytes that turn a terminal showing last into one showing next. The
// terminal's cursor is taken to stand where last put it and its SGR state
// as last->sgr says. Without a last frame every cell is painted. The
// cursor is placed whenever it moved or anything was drawn, its visibility
// set whenever it changed; nothing is sent when nothing did.
EncodedFrame EncodeFrameUpdate(const TerminalFrame* last, const TerminalFrame& next,
                               const FrameArea& area);

// The same on a terminal of columns x rows, comparing every cell: the bytes alone.
std::string EncodeFrame(const TerminalFrame* last, const TerminalFrame& next,
                        int columns = screen::ScreenColumns, int rows = screen::ScreenRows);

// The note for a terminal smaller than the door's 80x25 screen, without
// "wardex: " and the line end; empty when the terminal is large enough.
std::string SmallTerminalNote(int columns, int rows);

}  // namespace terminal
