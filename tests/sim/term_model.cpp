#include "sim/term_model.h"

#include <algorithm>
#include <cstdlib>

#include "screen/colours.h"
#include "text/cp437.h"

namespace sim {

namespace {

// The test's own table, written apart from the door's, so that a picture the
// door draws from its table can be checked against the caller's bytes.
// Code page 437 as a PC text screen shows it (0 as a blank).
constexpr char32_t kCp437[256] = {
    U' ',      U'\u263A', U'\u263B', U'\u2665', U'\u2666', U'\u2663', U'\u2660', U'\u2022',
    U'\u25D8', U'\u25CB', U'\u25D9', U'\u2642', U'\u2640', U'\u266A', U'\u266B', U'\u263C',
    U'\u25BA', U'\u25C4', U'\u2195', U'\u203C', U'\u00B6', U'\u00A7', U'\u25AC', U'\u21A8',
    U'\u2191', U'\u2193', U'\u2192', U'\u2190', U'\u221F', U'\u2194', U'\u25B2', U'\u25BC',
    U' ',      U'!',      U'"',      U'#',      U'$',      U'%',      U'&',      U'\'',
    U'(',      U')',      U'*',      U'+',      U',',      U'-',      U'.',      U'/',
    U'0',      U'1',      U'2',      U'3',      U'4',      U'5',      U'6',      U'7',
    U'8',      U'9',      U':',      U';',      U'<',      U'=',      U'>',      U'?',
    U'@',      U'A',      U'B',      U'C',      U'D',      U'E',      U'F',      U'G',
    U'H',      U'I',      U'J',      U'K',      U'L',      U'M',      U'N',      U'O',
    U'P',      U'Q',      U'R',      U'S',      U'T',      U'U',      U'V',      U'W',
    U'X',      U'Y',      U'Z',      U'[',      U'\\',     U']',      U'^',      U'_',
    U'`',      U'a',      U'b',      U'c',      U'd',      U'e',      U'f',      U'g',
    U'h',      U'i',      U'j',      U'k',      U'l',      U'm',      U'n',      U'o',
    U'p',      U'q',      U'r',      U's',      U't',      U'u',      U'v',      U'w',
    U'x',      U'y',      U'z',      U'{',      U'|',      U'}',      U'~',      U'\u2302',
    U'\u00C7', U'\u00FC', U'\u00E9', U'\u00E2', U'\u00E4', U'\u00E0', U'\u00E5', U'\u00E7',
    U'\u00EA', U'\u00EB', U'\u00E8', U'\u00EF', U'\u00EE', U'\u00EC', U'\u00C4', U'\u00C5',
    U'\u00C9', U'\u00E6', U'\u00C6', U'\u00F4', U'\u00F6', U'\u00F2', U'\u00FB', U'\u00F9',
    U'\u00FF', U'\u00D6', U'\u00DC', U'\u00A2', U'\u00A3', U'\u00A5', U'\u20A7', U'\u0192',
    U'\u00E1', U'\u00ED', U'\u00F3', U'\u00FA', U'\u00F1', U'\u00D1', U'\u00AA', U'\u00BA',
    U'\u00BF', U'\u2310', U'\u00AC', U'\u00BD', U'\u00BC', U'\u00A1', U'\u00AB', U'\u00BB',
    U'\u2591', U'\u2592', U'\u2593', U'\u2502', U'\u2524', U'\u2561', U'\u2562', U'\u2556',
    U'\u2555', U'\u2563', U'\u2551', U'\u2557', U'\u255D', U'\u255C', U'\u255B', U'\u2510',
    U'\u2514', U'\u2534', U'\u252C', U'\u251C', U'\u2500', U'\u253C', U'\u255E', U'\u255F',
    U'\u255A', U'\u2554', U'\u2569', U'\u2566', U'\u2560', U'\u2550', U'\u256C', U'\u2567',
    U'\u2568', U'\u2564', U'\u2565', U'\u2559', U'\u2558', U'\u2552', U'\u2553', U'\u256B',
    U'\u256A', U'\u2518', U'\u250C', U'\u2588', U'\u2584', U'\u258C', U'\u2590', U'\u2580',
    U'\u03B1', U'\u00DF', U'\u0393', U'\u03C0', U'\u03A3', U'\u03C3', U'\u00B5', U'\u03C4',
    U'\u03A6', U'\u0398', U'\u03A9', U'\u03B4', U'\u221E', U'\u03C6', U'\u03B5', U'\u2229',
    U'\u2261', U'\u00B1', U'\u2265', U'\u2264', U'\u2320', U'\u2321', U'\u00F7', U'\u2248',
    U'\u00B0', U'\u2219', U'\u00B7', U'\u221A', U'\u207F', U'\u00B2', U'\u25A0', U'\u00A0',
};

// ANSI colour digit (red bit 0, blue bit 2) to PC colour (blue bit 0).

}  // namespace

TermModel::TermModel(int columns, int rows, Encoding encoding)
    : columns_(columns),
      rows_(rows),
      encoding_(encoding),
      cells_(static_cast<std::size_t>(columns * rows)) {}

const TermCell& TermModel::At(int column, int row) const {
  return cells_[static_cast<std::size_t>((row - 1) * columns_ + (column - 1))];
}

std::string TermModel::Text(int row, int first, int last) const {
  std::string out;
  for (int c = first; c <= last; ++c) text::AppendUtf8(out, At(c, row).ch);
  return out;
}

bool TermModel::RowBlank(int row) const {
  for (int c = 1; c <= columns_; ++c)
    if (At(c, row).ch != U' ') return false;
  return true;
}

void TermModel::SetDefaultColours(int foreground, int background) {
  defaultFg_ = foreground & 7;
  defaultBg_ = background & 7;
  for (TermCell& cell : cells_) cell = {U' ', CurrentAttr()};
}

std::uint8_t TermModel::CurrentAttr() const {
  int fg = screen::PcAnsiColour[fg_ < 0 ? defaultFg_ : fg_] | ((bold_ || brightFg_) ? 8 : 0);
  int bg = screen::PcAnsiColour[bg_ < 0 ? defaultBg_ : bg_];
  if (reverse_) std::swap(fg, bg);
  return static_cast<std::uint8_t>((blink_ ? 0x80 : 0) | (bg & 7) << 4 | fg);
}

void TermModel::Feed(std::string_view bytes) {
  for (unsigned char b : bytes) Step(b);
}

void TermModel::Step(unsigned char b) {
  switch (state_) {
    case State::Ground:
      if (encoding_ == Encoding::Utf8 && (b >= 0x80 || !utf8_.empty())) {
        Utf8Byte(b);
      } else if (b == 27) {
        state_ = State::Esc;
      } else if (b < 32) {
        Control(b);
      } else if (encoding_ == Encoding::Cp437) {
        Put(kCp437[b]);
      } else if (b != 127) {  // a UTF-8 terminal ignores DEL
        Put(b);
      }
      break;
    case State::Esc:
      state_ = State::Ground;
      if (b == '[') {
        state_ = State::Csi;
        params_.clear();
      } else if (b == '7') {
        savedCol_ = col_, savedRow_ = row_;
      } else if (b == '8') {
        col_ = savedCol_, row_ = savedRow_, wrapPending_ = false;
      } else if (b == 'c') {
        const int bells = bells_, unknown = unknown_;
        *this = TermModel(columns_, rows_, encoding_);
        bells_ = bells, unknown_ = unknown;
      } else {
        ++unknown_;
        if (b == ']') {
          state_ = State::Osc;
        } else if (b == '(' || b == ')' || b == '#') {
          state_ = State::EscSkip;
        }
      }
      break;
    case State::EscSkip: state_ = State::Ground; break;
    case State::Osc:
      if (b == 7 || b == '\\') state_ = State::Ground;
      break;
    case State::Csi:
      if (b == 27) {  // an escape cuts a sequence short and starts anew
        state_ = State::Esc;
      } else if (b >= 0x40 && b <= 0x7E) {
        state_ = State::Ground;
        if (params_.find_first_of(" !\"#$%&'()*+,-./") != std::string::npos) {
          ++unknown_;  // a sequence with an intermediate byte
        } else {
          Csi(static_cast<char>(b), params_);
        }
      } else {
        params_ += static_cast<char>(b);
      }
      break;
  }
}

void TermModel::Utf8Byte(unsigned char b) {
  utf8_ += static_cast<char>(b);
  char32_t ch;
  const int length = text::DecodeUtf8(utf8_, ch);
  if (length == 0) return;  // more to come
  if (length > 0) {
    utf8_.clear();
    Put(ch);
    return;
  }
  // Malformed: one U+FFFD for it, and a byte that broke off a character
  // starts afresh.
  const bool brokeOff = utf8_.size() > 1 && (b & 0xC0) != 0x80;
  utf8_.clear();
  Put(U'\uFFFD');
  if (brokeOff) Step(b);
}

void TermModel::Put(char32_t ch) {
  if (wrapPending_) {
    wrapPending_ = false;
    col_ = 0;
    LineFeed();
  }
  TermCell& cell = cells_[static_cast<std::size_t>(row_ * columns_ + col_)];
  cell.ch = ch;
  cell.attr = CurrentAttr();
  if (col_ == columns_ - 1)
    wrapPending_ = true;
  else
    ++col_;
}

void TermModel::Control(unsigned char b) {
  switch (b) {
    case 7: ++bells_; break;
    case 8:
      if (col_ > 0) --col_;
      wrapPending_ = false;
      break;
    case 9: col_ = std::min(columns_ - 1, (col_ / 8 + 1) * 8); break;
    case 10:
    case 11:
    case 12: LineFeed(); break;
    case 13: col_ = 0, wrapPending_ = false; break;
    default: break;
  }
}

void TermModel::LineFeed() {
  wrapPending_ = false;
  if (row_ < rows_ - 1) {
    ++row_;
    return;
  }
  std::move(cells_.begin() + columns_, cells_.end(), cells_.begin());
  Erase((rows_ - 1) * columns_, rows_ * columns_ - 1);
}

void TermModel::Erase(int from, int to) {
  TermCell blank;
  blank.attr = static_cast<std::uint8_t>((CurrentAttr() & 0x70) | 0x07);
  for (int i = std::max(from, 0); i <= to && i < columns_ * rows_; ++i)
    cells_[static_cast<std::size_t>(i)] = blank;
}

void TermModel::ShiftLines(int count) {
  // Rows from the cursor's down move by count (down for IL, up for DL);
  // the rows left open are blank; the cursor goes to column 1.
  const int n = std::min(std::abs(count), rows_ - row_);
  const auto at = [this](int row) { return cells_.begin() + row * columns_; };
  if (count > 0) {
    std::move_backward(at(row_), at(rows_ - n), at(rows_));
    Erase(row_ * columns_, (row_ + n) * columns_ - 1);
  } else {
    std::move(at(row_ + n), at(rows_), at(row_));
    Erase((rows_ - n) * columns_, rows_ * columns_ - 1);
  }
  col_ = 0;
}

void TermModel::Csi(char final, const std::string& params) {
  const bool privateMode = !params.empty() && (params[0] == '?' || params[0] == '>' ||
                                               params[0] == '=' || params[0] == '<');
  std::vector<int> args;
  int value = -1;
  for (char c : privateMode ? params.substr(1) : params) {
    if (c >= '0' && c <= '9') {
      value = (value < 0 ? 0 : value) * 10 + (c - '0');
    } else if (c == ';' || c == ':') {
      args.push_back(value);
      value = -1;
    }
  }
  args.push_back(value);
  auto arg = [&](std::size_t i, int dflt) {
    return i < args.size() && args[i] > 0 ? args[i] : dflt;
  };
  if (privateMode) {
    if (params[0] == '?' && args.size() == 1 && args[0] == 25 && (final == 'h' || final == 'l'))
      cursorVisible_ = final == 'h';
    else
      ++unknown_;
    return;
  }
  if (final != 'm' && final != 's') wrapPending_ = false;
  const int here = row_ * columns_ + col_;
  switch (final) {
    case 'H':
    case 'f':
      row_ = std::clamp(arg(0, 1), 1, rows_) - 1;
      col_ = std::clamp(arg(1, 1), 1, columns_) - 1;
      break;
    case 'A': row_ = std::max(0, row_ - arg(0, 1)); break;
    case 'B': row_ = std::min(rows_ - 1, row_ + arg(0, 1)); break;
    case 'C': col_ = std::min(columns_ - 1, col_ + arg(0, 1)); break;
    case 'D': col_ = std::max(0, col_ - arg(0, 1)); break;
    case 'G': col_ = std::clamp(arg(0, 1), 1, columns_) - 1; break;
    case 'd': row_ = std::clamp(arg(0, 1), 1, rows_) - 1; break;
    case 'J':
      switch (std::max(args[0], 0)) {
        case 0: Erase(here, columns_ * rows_ - 1); break;
        case 1: Erase(0, here); break;
        default: Erase(0, columns_ * rows_ - 1); break;
      }
      break;
    case 'K': {
      const int start = row_ * columns_;
      switch (std::max(args[0], 0)) {
        case 0: Erase(here, start + columns_ - 1); break;
        case 1: Erase(start, here); break;
        default: Erase(start, start + columns_ - 1); break;
      }
      break;
    }
    case 'L':
    case 'M': ShiftLines(final == 'L' ? arg(0, 1) : -arg(0, 1)); break;
    case 'X': Erase(here, std::min(here + arg(0, 1), (row_ + 1) * columns_) - 1); break;
    case 'm': Sgr(args); break;
    case 's': savedCol_ = col_, savedRow_ = row_; break;
    case 'u': col_ = savedCol_, row_ = savedRow_; break;
    default: ++unknown_; break;
  }
}

void TermModel::Sgr(const std::vector<int>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const int a = args[i] < 0 ? 0 : args[i];
    if (a == 0) {
      fg_ = bg_ = -1;
      bold_ = brightFg_ = blink_ = reverse_ = false;
    } else if (a == 1) {
      bold_ = true;
    } else if (a == 5 || a == 6) {
      blink_ = true;
    } else if (a == 7) {
      reverse_ = true;
    } else if (a == 22) {
      bold_ = false;
    } else if (a == 25) {
      blink_ = false;
    } else if (a == 27) {
      reverse_ = false;
    } else if (a >= 30 && a <= 37) {
      fg_ = a - 30, brightFg_ = false;
    } else if (a == 39) {
      fg_ = -1, brightFg_ = false;
    } else if (a >= 40 && a <= 47) {
      bg_ = a - 40;
    } else if (a == 49) {
      bg_ = -1;
    } else if (a >= 90 && a <= 97) {
      fg_ = a - 90, brightFg_ = true;
    } else if (a >= 100 && a <= 107) {
      bg_ = a - 100;
    } else if ((a == 38 || a == 48) && i + 2 < args.size() && args[i + 1] == 5) {
      const int n = args[i + 2];
      i += 2;
      if (n < 0 || n > 15) {
        ++unknown_;  // beyond the sixteen colours a PC has
      } else if (a == 38) {
        fg_ = n & 7, brightFg_ = n > 7;
      } else {
        bg_ = n & 7;
      }
    } else {
      ++unknown_;
    }
  }
}

}  // namespace sim
