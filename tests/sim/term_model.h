// A small model of a terminal for tests: it takes the bytes a terminal
// would receive and tracks what it shows, cell by cell with colours, and
// the cursor. It knows what the door's two screens are sent: printable
// characters with the usual deferred wrap and scroll, CR LF BS TAB BEL,
// CUP/HVP, the cursor moves A-D, ED, EL, SGR (0 1 5 22 25 30-37 39 40-47 49
// 90-97 100-107), ESC[s/u, ESC 7/8 and ESC[?25l/h. Anything else is counted
// in Unknown and otherwise skipped. It is deliberately not the door's own
// ANSI emulator.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

struct TermCell {
  char32_t ch = U' ';
  int fg = 7;  // ANSI colour: 0-7, 8-15 from SGR 90-97
  int bg = 0;  // 0-7, 8-15 from SGR 100-107
  bool bold = false;
  bool blink = false;
};

class TermModel {
 public:
  // Utf8 decodes UTF-8; Bytes takes every byte for one character (its value
  // as ch), as a caller's CP437 terminal does.
  enum class Charset { Utf8, Bytes };

  explicit TermModel(int columns = 80, int rows = 25, Charset charset = Charset::Utf8);

  void Feed(std::string_view bytes);

  // 1-based column and row.
  const TermCell& At(int column, int row) const;
  // The cell's colours as a PC attribute: ANSI colour numbers back to the
  // PC's, a bright or bold foreground as bit 3, blink as bit 7.
  std::uint8_t PcAttr(int column, int row) const;
  // The row's characters in UTF-8 (Utf8) or as bytes (Bytes).
  std::string RowText(int row) const;

  int Columns() const { return columns_; }
  int Rows() const { return rows_; }
  int CursorColumn() const { return column_; }
  int CursorRow() const { return row_; }
  bool CursorVisible() const { return cursorVisible_; }
  int Bells() const { return bells_; }
  int Unknown() const { return unknown_; }

 private:
  void Put(char32_t ch);
  void LineFeed();
  void Erase(int fromColumn, int fromRow, int toColumn, int toRow);
  void Csi(std::string_view params, char final);
  void Sgr(const std::vector<int>& params);
  TermCell& Cell(int column, int row);

  int columns_;
  int rows_;
  Charset charset_;
  std::vector<TermCell> cells_;
  int column_ = 1;
  int row_ = 1;
  bool pendingWrap_ = false;
  int savedColumn_ = 1;
  int savedRow_ = 1;
  TermCell pen_;
  bool cursorVisible_ = true;
  int bells_ = 0;
  int unknown_ = 0;
  std::string partial_;  // an escape sequence or UTF-8 character cut off by the last Feed
};

}  // namespace sim
