// A small model of a terminal for tests: it takes the bytes a terminal
// would receive and tracks what it shows, cell by cell, and the cursor. It
// stands for the operator's terminal (UTF-8, as the door mirrors its screen
// there; tmux's captured pane too) and for the caller's ANSI terminal (CP437
// bytes). Each cell holds a Unicode character and a PC attribute
// (background x 16 + foreground, bright foreground 8, blink 128). It follows
// printable characters with the usual deferred wrap and scroll, CR LF VT FF
// BS TAB BEL, CSI H f A B C D G d J K L M X m s u, SGR 0 1 5 6 7 22 25 27 30-39
// 40-49 90-97 100-107 and 38/48;5;0-15, ?25h/l and ESC 7 8 c. Anything else
// it reads is counted in Unknown and otherwise dropped. It is deliberately
// not the door's own ANSI emulator; it shares only the UTF-8 codec.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

struct TermCell {
  char32_t ch = U' ';
  std::uint8_t attr = 0x07;
};

class TermModel {
 public:
  // Utf8 decodes UTF-8 (a malformed byte shows as U+FFFD); Cp437 takes every
  // byte from 127 up, and 32-126, as the character a PC shows for it.
  enum class Encoding { Utf8, Cp437 };

  explicit TermModel(int columns = 80, int rows = 25, Encoding encoding = Encoding::Utf8);

  void Feed(std::string_view bytes);
  // The colours the terminal shows for its default (SGR 0, 39, 49, and the
  // screen before any colour), as ANSI colour indices 0-7: grey on black
  // unless set; black on white is a light terminal (stock xterm's). The
  // screen is blank in them again.
  void SetDefaultColours(int foreground, int background);

  int Columns() const { return columns_; }
  int Rows() const { return rows_; }
  const TermCell& At(int column, int row) const;  // 1-based
  // The characters of columns first..last of the row in UTF-8, 1-based inclusive.
  std::string Text(int row, int first, int last) const;
  std::string Text(int row) const { return Text(row, 1, columns_); }
  bool RowBlank(int row) const;
  int CursorColumn() const { return col_ + 1; }
  int CursorRow() const { return row_ + 1; }
  bool CursorVisible() const { return cursorVisible_; }
  int Bells() const { return bells_; }
  int Unknown() const { return unknown_; }

 private:
  void Step(unsigned char b);
  void Utf8Byte(unsigned char b);
  void Put(char32_t ch);
  void Control(unsigned char b);
  void Csi(char final, const std::string& params);
  void Sgr(const std::vector<int>& args);
  void LineFeed();
  void ShiftLines(int count);    // IL (count > 0) and DL
  void Erase(int from, int to);  // cell indices, inclusive
  std::uint8_t CurrentAttr() const;

  int columns_, rows_;
  Encoding encoding_;
  std::vector<TermCell> cells_;
  int col_ = 0, row_ = 0;
  bool wrapPending_ = false;
  int savedCol_ = 0, savedRow_ = 0;
  bool cursorVisible_ = true;
  int bells_ = 0;
  int unknown_ = 0;
  // SGR state: ANSI colour indices 0-7, -1 the terminal's default.
  int fg_ = -1, bg_ = -1;
  int defaultFg_ = 7, defaultBg_ = 0;
  bool bold_ = false, brightFg_ = false, blink_ = false, reverse_ = false;
  // Parser; a sequence or a UTF-8 character cut off by one Feed goes on in the next.
  enum class State { Ground, Esc, Csi, Osc, EscSkip } state_ = State::Ground;
  std::string params_;
  std::string utf8_;  // the bytes of a UTF-8 character so far
};

}  // namespace sim
