#include "screen/terminal_frame.h"

#include <algorithm>

#include "screen/colours.h"
#include "screen/cp437.h"

namespace screen {

namespace {

void CursorTo(std::string& out, int row, int column) {
  out += "\x1b[";
  out += std::to_string(row);
  out += ';';
  out += std::to_string(column);
  out += 'H';
}

}  // namespace

std::string SgrForAttr(std::uint8_t attr) {
  const int fg = attr & 0x0F;
  const int bg = (attr >> 4) & 0x07;
  std::string out = "\x1b[0;";
  out += std::to_string((fg < 8 ? 30 : 90) + PcAnsiColour[fg & 7]);
  out += ';';
  out += std::to_string(40 + PcAnsiColour[bg]);
  if (attr & 0x80) out += ";5";
  out += 'm';
  return out;
}

std::string EncodeFrame(const TerminalFrame* last, const TerminalFrame& next, int columns,
                        int rows) {
  const int shownColumns = std::clamp(columns, 1, ScreenColumns);
  const int shownRows = std::clamp(rows, 1, ScreenRows);
  std::string out;
  int atRow = 0;  // where the terminal's cursor stands after our output; 0: unknown
  int atColumn = 0;
  int attr = -1;  // the SGR state is taken as unknown at every frame's start
  for (int row = 1; row <= shownRows; ++row) {
    for (int column = 1; column <= shownColumns; ++column) {
      const int i = CellIndex(column, row) * 2;
      const std::uint8_t ch = next.cells[i];
      const std::uint8_t at = next.cells[i + 1];
      if (last != nullptr && last->cells[i] == ch && last->cells[i + 1] == at) continue;
      if (row != atRow || column != atColumn) CursorTo(out, row, column);
      if (at != attr) {
        out += SgrForAttr(at);
        attr = at;
      }
      AppendUtf8(out, ch == 0 ? U' ' : Cp437ToUnicode(ch));
      atRow = row;
      atColumn = column + 1;  // at the terminal's last column: a pending wrap, never
                              // followed on this row, so the next cell moves first
    }
  }
  const bool cursorMoved = last == nullptr || last->cursorColumn != next.cursorColumn ||
                           last->cursorRow != next.cursorRow;
  if (!out.empty() || cursorMoved) {
    CursorTo(out, std::clamp(next.cursorRow, 1, shownRows),
             std::clamp(next.cursorColumn, 1, shownColumns));
  }
  if (last == nullptr || last->cursorVisible != next.cursorVisible) {
    out += next.cursorVisible ? "\x1b[?25h" : "\x1b[?25l";
  }
  return out;
}

}  // namespace screen
