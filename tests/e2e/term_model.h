// A small model of the terminals on both ends of a call: the operator's
// terminal (UTF-8, as the door mirrors its screen there) and the caller's
// ANSI terminal (CP437 bytes). It keeps a grid of cells, each a Unicode
// character and a PC attribute (background x 16 + foreground, 128 blink),
// and follows the codes a door and tmux send: CSI H f A B C D J K m s u,
// ?25 h/l, ESC 7 8 c; other codes are read and dropped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace e2e {

struct Cell {
  char32_t ch = U' ';
  std::uint8_t attr = 0x07;
};

// The Unicode character of a CP437 byte (glyphs for 1-31 and 127, as a PC
// screen shows them; 0 is a blank).
char32_t Cp437ToUnicode(std::uint8_t byte);
std::string Utf8(char32_t ch);
std::string Utf8(const std::u32string& text);

class TermModel {
 public:
  enum class Encoding { Utf8, Cp437 };
  TermModel(int columns, int rows, Encoding encoding);

  void Feed(std::string_view bytes);

  int Columns() const { return columns_; }
  int Rows() const { return rows_; }
  const Cell& At(int column, int row) const;             // 1-based
  std::string Text(int row, int first, int last) const;  // UTF-8, 1-based inclusive
  std::string Text(int row) const { return Text(row, 1, columns_); }
  bool RowBlank(int row) const;
  int CursorColumn() const { return col_ + 1; }
  int CursorRow() const { return row_ + 1; }
  bool CursorVisible() const { return cursorVisible_; }
  int Bells() const { return bells_; }

 private:
  void Put(char32_t ch);
  void Control(char32_t ch);
  void Csi(char final, const std::string& params, bool privateMode);
  void Sgr(const std::vector<int>& args);
  void LineFeed();
  void Erase(int from, int to);  // cell indices, inclusive
  std::uint8_t CurrentAttr() const;

  int columns_, rows_;
  Encoding encoding_;
  std::vector<Cell> cells_;
  int col_ = 0, row_ = 0;
  bool wrapPending_ = false;
  int savedCol_ = 0, savedRow_ = 0;
  bool cursorVisible_ = true;
  int bells_ = 0;
  // SGR state: ANSI colour indices 0-7, -1 the terminal's default.
  int fg_ = -1, bg_ = -1;
  bool bold_ = false, brightFg_ = false, blink_ = false, reverse_ = false;
  // Parser.
  enum class State { Ground, Esc, Csi, Osc, EscSkip } state_ = State::Ground;
  std::string params_;
  std::uint32_t utf8Code_ = 0;
  int utf8Left_ = 0;
};

}  // namespace e2e
