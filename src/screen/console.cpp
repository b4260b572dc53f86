#include "screen/console.h"

#include <algorithm>
#include <stdexcept>

#include "run/exit.h"
#include "timing/clock.h"

namespace screen {

std::array<std::uint8_t, CellBytes> ConsoleCells{};
std::uint8_t ConsoleAttr = 7;
bool ConsoleBreakCheck = true;

namespace {

constexpr std::uint8_t Blank = ' ';
constexpr std::uint8_t InitialAttr = 7;

ConsoleDevice* device = nullptr;

ConsoleWindow window{1, 1, ScreenColumns, ScreenRows};
int cursorColumn = 1;  // screen position; may stand at 81 after the last column
int cursorRow = 1;
std::uint16_t cursorShape = CursorNormal;
int firstDirty = -1;  // cell indexes changed since the last Show
int lastDirty = -1;
int batchDepth = 0;        // batches open: the show waits for the end
bool showPending = false;  // a change was made in the batch
bool keepCells = true;     // false in a batch on a headless device

void MarkDirty(int first, int last) {
  if (firstDirty < 0 || first < firstDirty) firstDirty = first;
  if (last > lastDirty) lastDirty = last;
}

void SetCell(int column, int row, std::uint8_t ch, std::uint8_t attr) {
  if (!keepCells) return;
  const int i = CellIndex(column, row);
  ConsoleCells[i * 2] = ch;
  ConsoleCells[i * 2 + 1] = attr;
  MarkDirty(i, i);
}

// The window's right edge as far as there are cells: column 81 has none.
int RightCellEdge() {
  return std::min(window.x2, ScreenColumns);
}

void BlankRow(int row, int fromColumn) {
  const int last = RightCellEdge();
  if (fromColumn > last || !keepCells) return;
  for (int c = fromColumn; c <= last; ++c) {
    const int i = CellIndex(c, row);
    ConsoleCells[i * 2] = Blank;
    ConsoleCells[i * 2 + 1] = ConsoleAttr;
  }
  MarkDirty(CellIndex(fromColumn, row), CellIndex(last, row));
}

void ScrollUp() {
  const int width = RightCellEdge() - window.x1 + 1;
  if (width <= 0 || !keepCells) return;
  for (int row = window.y1; row < window.y2; ++row) {
    std::copy_n(&ConsoleCells[CellIndex(window.x1, row + 1) * 2], width * 2,
                &ConsoleCells[CellIndex(window.x1, row) * 2]);
  }
  MarkDirty(CellIndex(window.x1, window.y1), CellIndex(RightCellEdge(), window.y2));
  BlankRow(window.y2, window.x1);
}

void LineFeed() {
  if (cursorRow < window.y2) {
    ++cursorRow;
  } else {
    ScrollUp();
  }
}

void PutByte(std::uint8_t byte) {
  switch (byte) {
    case 7:  // BEL
      if (keepCells) TheConsoleDevice().Bell();
      break;
    case 8:  // BS: one column left, not past the left edge
      if (cursorColumn > window.x1) --cursorColumn;
      break;
    case 10:  // LF: one row down, scrolling at the bottom
      LineFeed();
      break;
    case 13:  // CR: to the left edge
      cursorColumn = window.x1;
      break;
    default:
      if (cursorColumn <= ScreenColumns) SetCell(cursorColumn, cursorRow, byte, ConsoleAttr);
      ++cursorColumn;
      if (cursorColumn > window.x2) {
        cursorColumn = window.x1;
        LineFeed();
      }
      break;
  }
}

void Refresh() {
  if (batchDepth > 0) {
    showPending = true;
    return;
  }
  ConsoleView view{ConsoleCells.data(), firstDirty, lastDirty,
                   cursorColumn,        cursorRow,  (cursorShape & 0x2000) == 0};
  firstDirty = lastDirty = -1;
  TheConsoleDevice().Show(view);
}

}  // namespace

void InstallConsoleDevice(ConsoleDevice* d) {
  device = d;
}

ConsoleDevice& TheConsoleDevice() {
  if (device == nullptr) throw std::logic_error("no console device installed");
  return *device;
}

void ConsoleInit() {
  window = {1, 1, ScreenColumns, ScreenRows};
  const int column = std::min(cursorColumn, ScreenColumns);
  ConsoleAttr = CellAttr(column, cursorRow) & 0x7F;
  ConsoleBreakCheck = true;
}

void ConsoleSetWindow(int x1, int y1, int x2, int y2) {
  if (x1 < 1 || x1 > x2 || x2 > ScreenColumns || y1 < 1 || y1 > y2 || y2 > ScreenRows) return;
  window = {x1, y1, x2, y2};
  cursorColumn = x1;
  cursorRow = y1;
  Refresh();
}

void ConsoleSetLowerRight(int x2, int y2) {
  window.x2 = x2;
  window.y2 = y2;
}

void ConsoleClear() {
  for (int row = window.y1; row <= window.y2; ++row) BlankRow(row, window.x1);
  cursorColumn = window.x1;
  cursorRow = window.y1;
  Refresh();
}

void ConsoleEndCall(int code, run::EndCause cause) {
  ConsoleSetWindow(1, 1, 80, 25);
  ConsoleClear();
  run::EndProgram(code, cause);
}

void ConsoleClearEol() {
  BlankRow(cursorRow, cursorColumn);
  Refresh();
}

void ConsoleGotoXY(int x, int y) {
  if (x < 1 || y < 1 || x > window.x2 - window.x1 + 1 || y > window.y2 - window.y1 + 1) return;
  cursorColumn = window.x1 + x - 1;
  cursorRow = window.y1 + y - 1;
  Refresh();
}

int ConsoleCursorX() {
  return cursorColumn - window.x1 + 1;
}
int ConsoleCursorY() {
  return cursorRow - window.y1 + 1;
}

void ConsoleSetForeground(std::uint8_t colour) {
  ConsoleAttr =
      static_cast<std::uint8_t>((ConsoleAttr & 0x70) | (colour & 0x0F) | (colour > 15 ? 0x80 : 0));
}

void ConsoleSetBackground(std::uint8_t colour) {
  ConsoleAttr = static_cast<std::uint8_t>((ConsoleAttr & 0x8F) | ((colour & 7) << 4));
}

void ConsoleBrightOn() {
  ConsoleAttr |= 0x08;
}
void ConsoleBrightOff() {
  ConsoleAttr &= static_cast<std::uint8_t>(~0x08);
}

namespace {

// While break checking is on, a break key typed ends the program at the
// next write, as at the next key read.
void CheckBreakKey() {
  if (batchDepth == 0 && ConsoleBreakCheck && TheConsoleDevice().TakeBreakKey())
    run::EndProgram(run::ExitTimeLimit, run::EndCause::BreakKey);
}

}  // namespace

void ConsoleWrite(std::string_view text) {
  CheckBreakKey();
  if (text.empty()) return;
  for (char c : text) PutByte(static_cast<std::uint8_t>(c));
  Refresh();
}

void ConsoleWriteChar(std::uint8_t byte) {
  CheckBreakKey();
  PutByte(byte);
  Refresh();
}

void ConsoleBeginBatch() {
  if (batchDepth == 0) {
    CheckBreakKey();
    keepCells = !TheConsoleDevice().Headless();
  }
  ++batchDepth;
}

void ConsoleEndBatch() {
  ConsoleAbandonBatch();
  if (batchDepth == 0 && showPending) {
    showPending = false;
    Refresh();
  }
}

void ConsoleAbandonBatch() {
  if (batchDepth > 0 && --batchDepth == 0) keepCells = true;
}

bool ConsoleCellsKept() {
  return keepCells;
}

std::size_t ConsolePutRun(std::string_view chars) {
  if (cursorColumn >= window.x2) return 0;
  const std::size_t count =
      std::min(chars.size(), static_cast<std::size_t>(window.x2 - cursorColumn));
  if (count == 0) return 0;
  if (keepCells) {
    const int first = CellIndex(cursorColumn, cursorRow);
    std::uint8_t* cell = &ConsoleCells[static_cast<std::size_t>(first) * 2];
    for (std::size_t i = 0; i < count; ++i) {
      cell[i * 2] = static_cast<std::uint8_t>(chars[i]);
      cell[i * 2 + 1] = ConsoleAttr;
    }
    MarkDirty(first, first + static_cast<int>(count) - 1);
  }
  cursorColumn += static_cast<int>(count);
  Refresh();
  return count;
}

void ConsoleDelay(unsigned ms) {
  timing::TheClock().Delay(ms);
}

bool ConsoleKeyPressed() {
  return TheConsoleDevice().KeyWaiting();
}

std::uint8_t ConsoleReadKey() {
  const std::uint8_t key = TheConsoleDevice().ReadKey();
  if (key == 3 && ConsoleBreakCheck) run::EndProgram(run::ExitTimeLimit, run::EndCause::BreakKey);
  return key;
}

void ConsoleSetCursorShape(std::uint16_t shape) {
  cursorShape = shape;
  Refresh();
}

void ConsolePutCells(int column, int row, std::string_view chars, std::uint8_t attr) {
  if (chars.empty()) return;
  const int first = CellIndex(column, row);
  for (std::size_t i = 0; i < chars.size(); ++i) {
    ConsoleCells[(first + i) * 2] = static_cast<std::uint8_t>(chars[i]);
    ConsoleCells[(first + i) * 2 + 1] = attr;
  }
  ConsoleCellsChanged(first, first + static_cast<int>(chars.size()) - 1);
}

void ConsolePutCellAttr(int column, int row, std::uint8_t attr) {
  const int cell = CellIndex(column, row);
  ConsoleCells[cell * 2 + 1] = attr;
  ConsoleCellsChanged(cell, cell);
}

void ConsoleLoadCells(const std::uint8_t* cells) {
  std::copy_n(cells, CellBytes, ConsoleCells.begin());
  ConsoleCellsChanged(0, ScreenColumns * ScreenRows - 1);
}

void ConsoleCellsChanged(int firstCell, int lastCell) {
  MarkDirty(firstCell, lastCell);
  Refresh();
}

ConsoleWindow ConsoleGetWindow() {
  return window;
}
std::uint16_t ConsoleCursorShape() {
  return cursorShape;
}

void ResetConsoleState() {
  for (int i = 0; i < ScreenColumns * ScreenRows; ++i) {
    ConsoleCells[i * 2] = Blank;
    ConsoleCells[i * 2 + 1] = InitialAttr;
  }
  ConsoleAttr = InitialAttr;
  ConsoleBreakCheck = true;
  window = {1, 1, ScreenColumns, ScreenRows};
  cursorColumn = 1;
  cursorRow = 1;
  cursorShape = CursorNormal;
  firstDirty = lastDirty = -1;
  batchDepth = 0;
  showPending = false;
  keepCells = true;
}

}  // namespace screen
