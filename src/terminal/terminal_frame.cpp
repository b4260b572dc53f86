#include "terminal/terminal_frame.h"

#include <algorithm>
#include <cstring>

#include "screen/colours.h"
#include "text/cp437.h"

namespace terminal {

namespace {

constexpr int CellCount = screen::ScreenColumns * screen::ScreenRows;
// Cells sent again instead of a cursor move, at most.
constexpr int MaxResentCells = 8;

bool IsBlank(std::uint8_t ch) {
  return ch == 0 || ch == ' ';
}

bool SameBackground(int a, int b) {
  return ((a ^ b) & 0x70) == 0;
}

// Two cells look alike: the same character and colours, or both blank on
// one background.
bool LookAlike(const std::uint8_t* a, const std::uint8_t* b) {
  return (a[0] == b[0] && a[1] == b[1]) ||
         (IsBlank(a[0]) && IsBlank(b[0]) && SameBackground(a[1], b[1]));
}

// The cell can be drawn in the SGR state as it stands.
bool DrawsWith(const std::uint8_t* cell, int sgr) {
  return cell[1] == sgr || (sgr >= 0 && IsBlank(cell[0]) && SameBackground(cell[1], sgr));
}

void AppendNumber(std::string& out, int n) {
  char digits[12];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0);
  while (count > 0) out += digits[--count];
}

// CSI n final; n left out when it is 1.
void AppendCsi(std::string& out, int n, char final) {
  out += "\x1b[";
  if (n != 1) AppendNumber(out, n);
  out += final;
}

std::string SgrChange(int from, std::uint8_t to) {
  if (from < 0) return SgrForAttr(to);
  std::string parts;
  auto add = [&parts](int n) {
    if (!parts.empty()) parts += ';';
    AppendNumber(parts, n);
  };
  const int fg = to & 0x0F;
  if (fg != (from & 0x0F)) add((fg < 8 ? 30 : 90) + screen::PcAnsiColour[fg & 7]);
  if (!SameBackground(from, to)) add(40 + screen::PcAnsiColour[(to >> 4) & 7]);
  if ((from ^ to) & 0x80) add(to & 0x80 ? 5 : 25);
  if (parts.empty()) return parts;
  return "\x1b[" + parts + 'm';
}

class Encoder {
 public:
  Encoder(const TerminalFrame* last, const TerminalFrame& next, const FrameArea& area);
  EncodedFrame Run();

 private:
  const std::uint8_t* Was(int row, int column) const {
    return &base_[screen::CellIndex(column, row) * 2];
  }
  const std::uint8_t* Now(int row, int column) const {
    return &next_.cells[screen::CellIndex(column, row) * 2];
  }
  bool RowAlike(const std::uint8_t* a, const std::uint8_t* b) const;
  bool RowBlankOn(const std::uint8_t* row, int attr) const;
  int ShiftedMisses(int top, int bottom, int shift, int blankAttr, int limit) const;
  void Scroll();
  void SendScroll(int top, int bottom, int shift, std::uint8_t blankAttr);
  void Paint();
  void Draw(int row, int column);
  void MoveTo(int row, int column, bool drawing = true);
  std::string Relative(int row, int column) const;
  std::string Horizontal(int row, int from, int to) const;
  std::string Forward(int row, int from, int to) const;
  void SetSgr(std::uint8_t attr);
  void PlaceCursor();

  const TerminalFrame* last_;
  const TerminalFrame& next_;
  int columns_, rows_;  // the terminal's size
  int shownColumns_, shownRows_;
  int firstCell_, lastCell_;
  const std::uint8_t* base_;  // what the terminal shows before painting
  std::array<std::uint8_t, screen::CellBytes> scrolled_;
  std::string out_;
  int atRow_ = 0;  // the terminal's cursor; 0: not known
  int atColumn_ = 0;
  bool wrapPending_ = false;  // written at the terminal's last column: the next character wraps
  int sgr_ = -1;
};

Encoder::Encoder(const TerminalFrame* last, const TerminalFrame& next, const FrameArea& area)
    : last_(last),
      next_(next),
      columns_(std::max(area.columns, 1)),
      rows_(std::max(area.rows, 1)),
      shownColumns_(std::min(columns_, screen::ScreenColumns)),
      shownRows_(std::min(rows_, screen::ScreenRows)),
      firstCell_(last ? area.firstCell : 0),
      lastCell_(last ? area.lastCell : CellCount - 1),
      base_(last ? last->cells.data() : nullptr) {
  if (last != nullptr) {
    atRow_ = std::clamp(last->cursorRow, 1, shownRows_);
    atColumn_ = std::clamp(last->cursorColumn, 1, shownColumns_);
    sgr_ = last->sgr;
  }
  firstCell_ = std::max(firstCell_, 0);
  lastCell_ = std::min(lastCell_, CellCount - 1);
}

EncodedFrame Encoder::Run() {
  if (firstCell_ <= lastCell_ && (last_ == nullptr || firstCell_ >= 0)) {
    if (last_ != nullptr) Scroll();
    Paint();
  }
  PlaceCursor();
  return {std::move(out_), sgr_};
}

bool Encoder::RowAlike(const std::uint8_t* a, const std::uint8_t* b) const {
  if (std::memcmp(a, b, static_cast<std::size_t>(shownColumns_) * 2) == 0) return true;
  for (int c = 0; c < shownColumns_; ++c)
    if (!LookAlike(a + c * 2, b + c * 2)) return false;
  return true;
}

bool Encoder::RowBlankOn(const std::uint8_t* row, int attr) const {
  for (int c = 0; c < shownColumns_; ++c)
    if (!IsBlank(row[c * 2]) || !SameBackground(row[c * 2 + 1], attr)) return false;
  return true;
}

// Rows top..bottom of next that would still differ after the terminal
// scrolled them up by shift; counting stops at limit.
int Encoder::ShiftedMisses(int top, int bottom, int shift, int blankAttr, int limit) const {
  int misses = 0;
  for (int row = top; row <= bottom && misses < limit; ++row) {
    const bool alike = row + shift <= bottom ? RowAlike(Now(row, 1), Was(row + shift, 1))
                                             : RowBlankOn(Now(row, 1), blankAttr);
    if (!alike) ++misses;
  }
  return misses;
}

// Rows of the last frame that come back higher up are scrolled there by
// the terminal when that leaves at least two rows fewer to paint.
void Encoder::Scroll() {
  const int firstRow = firstCell_ / screen::ScreenColumns + 1;
  const int lastRow = std::min(lastCell_ / screen::ScreenColumns + 1, shownRows_);
  int top = 0, bottom = 0, changed = 0;
  for (int row = firstRow; row <= lastRow; ++row) {
    if (RowAlike(Now(row, 1), Was(row, 1))) continue;
    if (top == 0) top = row;
    bottom = row;
    ++changed;
  }
  if (top == 0 || bottom - top < 2) return;
  // The lines scrolled in take the background of the new bottom row when
  // it starts blank, else the SGR state's as it stands.
  const std::uint8_t* corner = Now(bottom, 1);
  const std::uint8_t blankAttr =
      IsBlank(corner[0]) || sgr_ < 0 ? corner[1] : static_cast<std::uint8_t>(sgr_);
  int bestShift = 0, bestMisses = changed - 2;
  for (int shift = 1; shift <= bottom - top; ++shift) {
    const int misses = ShiftedMisses(top, bottom, shift, blankAttr, bestMisses);
    if (misses < bestMisses) {
      bestMisses = misses;
      bestShift = shift;
    }
  }
  if (bestShift > 0) SendScroll(top, bottom, bestShift, blankAttr);
}

void Encoder::SendScroll(int top, int bottom, int shift, std::uint8_t blankAttr) {
  if (sgr_ < 0 || !SameBackground(sgr_, blankAttr)) SetSgr(blankAttr);
  MoveTo(top, 1, false);
  AppendCsi(out_, shift, 'M');  // delete lines: the rows below move up
  atColumn_ = 0;                // terminals differ on where the column goes
  if (bottom < rows_) {
    MoveTo(bottom - shift + 1, 1, false);
    AppendCsi(out_, shift, 'L');  // insert lines: the rows below bottom move back
    atColumn_ = 0;
  }
  std::copy_n(base_, screen::CellBytes, scrolled_.begin());
  const std::size_t rowBytes = screen::ScreenColumns * 2;
  for (int row = top; row <= bottom - shift; ++row)
    std::copy_n(Was(row + shift, 1), rowBytes, &scrolled_[screen::CellIndex(1, row) * 2]);
  for (int row = bottom - shift + 1; row <= bottom; ++row) {
    for (int c = 1; c <= screen::ScreenColumns; ++c) {
      scrolled_[screen::CellIndex(c, row) * 2] = ' ';
      scrolled_[screen::CellIndex(c, row) * 2 + 1] = blankAttr;
    }
  }
  base_ = scrolled_.data();
  // Whole rows moved: every cell of them is compared again.
  firstCell_ = std::min(firstCell_, screen::CellIndex(1, top));
  lastCell_ = std::max(lastCell_, screen::CellIndex(screen::ScreenColumns, bottom));
}

void Encoder::Paint() {
  for (int i = firstCell_; i <= lastCell_; ++i) {
    const int row = i / screen::ScreenColumns + 1;
    const int column = i % screen::ScreenColumns + 1;
    if (row > shownRows_) break;
    if (column > shownColumns_) continue;
    if (base_ != nullptr && LookAlike(Was(row, column), Now(row, column))) continue;
    Draw(row, column);
  }
}

void Encoder::Draw(int row, int column) {
  const std::uint8_t* cell = Now(row, column);
  MoveTo(row, column);
  if (!DrawsWith(cell, sgr_)) SetSgr(cell[1]);
  out_.append(text::GlyphUtf8(cell[0]));
  if (column == columns_) {
    atColumn_ = column;  // the cursor stays on the last column
    wrapPending_ = true;
  } else {
    atColumn_ = column + 1;
  }
}

// Before drawing at row, column (drawing) or to leave the cursor there.
void Encoder::MoveTo(int row, int column, bool drawing) {
  if (atRow_ == row && atColumn_ == column && !wrapPending_) return;
  if (drawing && wrapPending_ && column == 1 && row == atRow_ + 1 && atRow_ < rows_) {
    // The next character wraps there by itself.
    atRow_ = row;
    atColumn_ = 1;
    wrapPending_ = false;
    return;
  }
  std::string move;
  if (column == 1 && row == 1) {
    move = "\x1b[H";
  } else {
    move = "\x1b[";
    AppendNumber(move, row);
    if (column != 1) {
      move += ';';
      AppendNumber(move, column);
    }
    move += 'H';
  }
  if (atRow_ > 0) {
    std::string relative = Relative(row, column);
    if (relative.size() < move.size()) move.swap(relative);
  }
  out_ += move;
  atRow_ = row;
  atColumn_ = column;
  wrapPending_ = false;
}

// Up or down from the cursor's row, then along the row. A pending wrap
// leaves the column unknown until the row changes (then it is the last).
// LF goes down only after a CR: with the terminal's output processing on,
// it is sent as CR LF.
std::string Encoder::Relative(int row, int column) const {
  const int down = row - atRow_;
  std::string move;
  if (down > 0) {
    AppendCsi(move, down, 'B');
  } else if (down < 0) {
    AppendCsi(move, -down, 'A');
  }
  const int from = wrapPending_ && down == 0 ? 0 : atColumn_;
  move += Horizontal(row, from, column);
  if (down > 0 && down <= 3) {  // the rows stay within the terminal: no scroll
    std::string lines = "\r" + std::string(static_cast<std::size_t>(down), '\n');
    lines += Horizontal(row, 1, column);
    if (lines.size() < move.size()) move.swap(lines);
  }
  return move;
}

// Along a row from column from (0: not known) to column to.
std::string Encoder::Horizontal(int row, int from, int to) const {
  if (from == to) return "";
  std::string best = "\r" + (to > 1 ? Forward(row, 1, to) : std::string());
  std::string absolute;
  AppendCsi(absolute, to, 'G');
  if (absolute.size() < best.size()) best.swap(absolute);
  if (from > 0) {
    std::string along;
    if (to > from) {
      along = Forward(row, from, to);
    } else if (from - to == 1) {
      along = "\b";
    } else {
      AppendCsi(along, from - to, 'D');
    }
    if (along.size() < best.size()) best.swap(along);
  }
  return best;
}

// Right along the row: the cells between sent again when they show as
// they are in the SGR state as it stands and that is shorter, else CSI C.
std::string Encoder::Forward(int row, int from, int to) const {
  std::string move;
  AppendCsi(move, to - from, 'C');
  if (to - from > MaxResentCells) return move;
  std::string cells;
  for (int c = from; c < to; ++c) {
    const std::uint8_t* cell = Now(row, c);
    if (!DrawsWith(cell, sgr_)) return move;
    cells.append(text::GlyphUtf8(cell[0]));
  }
  return cells.size() <= move.size() ? cells : move;
}

void Encoder::SetSgr(std::uint8_t attr) {
  out_ += SgrChange(sgr_, attr);
  sgr_ = attr;
}

void Encoder::PlaceCursor() {
  const bool moved = last_ == nullptr || last_->cursorColumn != next_.cursorColumn ||
                     last_->cursorRow != next_.cursorRow;
  if (!out_.empty() || moved) {
    MoveTo(std::clamp(next_.cursorRow, 1, shownRows_),
           std::clamp(next_.cursorColumn, 1, shownColumns_), false);
  }
  if (last_ == nullptr || last_->cursorVisible != next_.cursorVisible) {
    out_ += next_.cursorVisible ? "\x1b[?25h" : "\x1b[?25l";
  }
}

}  // namespace

std::string SgrForAttr(std::uint8_t attr) {
  const int fg = attr & 0x0F;
  const int bg = (attr >> 4) & 0x07;
  std::string out = "\x1b[0;";
  AppendNumber(out, (fg < 8 ? 30 : 90) + screen::PcAnsiColour[fg & 7]);
  out += ';';
  AppendNumber(out, 40 + screen::PcAnsiColour[bg]);
  if (attr & 0x80) out += ";5";
  out += 'm';
  return out;
}

EncodedFrame EncodeFrameUpdate(const TerminalFrame* last, const TerminalFrame& next,
                               const FrameArea& area) {
  return Encoder(last, next, area).Run();
}

std::string EncodeFrame(const TerminalFrame* last, const TerminalFrame& next, int columns,
                        int rows) {
  return EncodeFrameUpdate(last, next, FrameArea{columns, rows}).bytes;
}

std::string SmallTerminalNote(int columns, int rows) {
  if (columns >= 80 && rows >= 25) return "";
  std::string note = "the terminal is " + std::to_string(columns) + "x" + std::to_string(rows) +
                     "; the door's screen is 80x25 and only its top-left part is shown";
  if (rows < 25) note += "; row 25, the status bar with the caller's time, needs a 25-row terminal";
  if (columns < 80) note += "; the screen's lines need 80 columns";
  return note;
}

}  // namespace terminal
