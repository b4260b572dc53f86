// The local text console: an 80x25 cell screen with a text window, a cursor,
// a current attribute, writes with wrap and scroll, clearing, the cursor
// shape, a millisecond delay and the keyboard. Cursor positions are relative
// to the window's upper-left corner.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "run/exit.h"
#include "screen/console_device.h"

namespace screen {

// 80x25 cells row by row, each a CP437 character then an attribute byte.
extern std::array<std::uint8_t, CellBytes> ConsoleCells;
// Bits 0-3 foreground (bit 3 bright), 4-6 background, 7 blink.
extern std::uint8_t ConsoleAttr;
// While on, the break key (3) read from the keyboard ends the program with 255.
extern bool ConsoleBreakCheck;

inline constexpr std::uint16_t CursorHidden = 0x2607;
inline constexpr std::uint16_t CursorNormal = 0x0506;

void ConsoleInit();
void ConsoleSetWindow(int x1, int y1, int x2, int y2);
void ConsoleSetLowerRight(int x2, int y2);
void ConsoleClear();
void ConsoleClearEol();
// Ends the call from a wait or a send: the window gets its 25th row back
// and is cleared, so the operator does not keep what was just sent to the
// caller; then the program ends with code and cause.
[[noreturn]] void ConsoleEndCall(int code, run::EndCause cause);
void ConsoleGotoXY(int x, int y);
int ConsoleCursorX();
int ConsoleCursorY();
void ConsoleSetForeground(std::uint8_t colour);
void ConsoleSetBackground(std::uint8_t colour);
void ConsoleBrightOn();
void ConsoleBrightOff();
void ConsoleWrite(std::string_view text);
void ConsoleWriteChar(std::uint8_t byte);

// A batch: the console operations between its begin and end are shown to
// the device once, at the end, as one change (the cells from the first it
// changed to the last), and the break key is looked for once, at the
// begin. The local emulator draws a block of a screen file this way. On a
// headless device (ConsoleDevice::Headless) the operations of a batch leave
// the cells, the attribute's use and the bell alone and keep the cursor
// alone: where it stands is all the door may still need of the screen.
// A batch left by an exception is ended by ConsoleAbandonBatch, which
// shows nothing: the next change shows what it held.
void ConsoleBeginBatch();
void ConsoleEndBatch();
void ConsoleAbandonBatch();
// False within a batch on a headless device: nothing drawn is shown.
bool ConsoleCellsKept();
// Plain characters (no BEL, BS, LF or CR) written at the cursor as
// ConsoleWriteChar writes them, for as long as none reaches the window's
// right edge, where a character wraps; returns how many were written. Shown
// as every write is: at once, or at the end of the batch.
std::size_t ConsolePutRun(std::string_view chars);
void ConsoleDelay(unsigned ms);
bool ConsoleKeyPressed();
std::uint8_t ConsoleReadKey();
void ConsoleSetCursorShape(std::uint16_t shape);

// Direct writes into the cells, as into a PC's screen memory: they show at
// once, and the cursor, ConsoleAttr and the window are not touched.
// Characters with one attribute from a 1-based screen column and row on
// (the caller keeps them within the row).
void ConsolePutCells(int column, int row, std::string_view chars, std::uint8_t attr);
// The attribute of one cell; its character stays.
void ConsolePutCellAttr(int column, int row, std::uint8_t attr);
// All the cells at once: CellBytes bytes, character and attribute.
void ConsoleLoadCells(const std::uint8_t* cells);
// Shows cells written straight into ConsoleCells by other means.
void ConsoleCellsChanged(int firstCell, int lastCell);

// The window's corners, 1-based screen positions, inclusive.
struct ConsoleWindow {
  int x1, y1, x2, y2;
};
ConsoleWindow ConsoleGetWindow();
std::uint16_t ConsoleCursorShape();

// Reads a cell, 1-based screen column and row.
inline std::uint8_t CellChar(int column, int row) {
  return ConsoleCells[CellIndex(column, row) * 2];
}
inline std::uint8_t CellAttr(int column, int row) {
  return ConsoleCells[CellIndex(column, row) * 2 + 1];
}

void ResetConsoleState();

}  // namespace screen
