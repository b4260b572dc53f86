#include "sim/term_model.h"

#include <algorithm>

namespace sim {

namespace {

constexpr int PcFromAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void AppendUtf8(std::string& out, char32_t ch) {
  if (ch < 0x80) {
    out += static_cast<char>(ch);
  } else if (ch < 0x800) {
    out += static_cast<char>(0xC0 | (ch >> 6));
    out += static_cast<char>(0x80 | (ch & 0x3F));
  } else if (ch < 0x10000) {
    out += static_cast<char>(0xE0 | (ch >> 12));
    out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (ch & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (ch >> 18));
    out += static_cast<char>(0x80 | ((ch >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (ch & 0x3F));
  }
}

}  // namespace

TermModel::TermModel(int columns, int rows, Charset charset)
    : columns_(columns),
      rows_(rows),
      charset_(charset),
      cells_(static_cast<std::size_t>(columns * rows)) {}

TermCell& TermModel::Cell(int column, int row) {
  return cells_[static_cast<std::size_t>((row - 1) * columns_ + (column - 1))];
}

const TermCell& TermModel::At(int column, int row) const {
  return cells_[static_cast<std::size_t>((row - 1) * columns_ + (column - 1))];
}

std::uint8_t TermModel::PcAttr(int column, int row) const {
  const TermCell& c = At(column, row);
  int fg = PcFromAnsi[c.fg & 7] | ((c.fg >= 8 || c.bold) ? 8 : 0);
  int bg = PcFromAnsi[c.bg & 7];
  return static_cast<std::uint8_t>(fg | (bg << 4) | (c.blink ? 0x80 : 0));
}

std::string TermModel::RowText(int row) const {
  std::string out;
  for (int column = 1; column <= columns_; ++column) {
    const char32_t ch = At(column, row).ch;
    if (charset_ == Charset::Bytes) {
      out += static_cast<char>(ch);
    } else {
      AppendUtf8(out, ch);
    }
  }
  return out;
}

void TermModel::LineFeed() {
  if (row_ < rows_) {
    ++row_;
    return;
  }
  std::rotate(cells_.begin(), cells_.begin() + columns_, cells_.end());
  TermCell blank;
  blank.bg = pen_.bg;
  std::fill(cells_.end() - columns_, cells_.end(), blank);
}

void TermModel::Put(char32_t ch) {
  if (pendingWrap_) {
    pendingWrap_ = false;
    column_ = 1;
    LineFeed();
  }
  TermCell& cell = Cell(column_, row_);
  cell = pen_;
  cell.ch = ch;
  if (column_ < columns_) {
    ++column_;
  } else {
    pendingWrap_ = true;
  }
}

void TermModel::Erase(int fromColumn, int fromRow, int toColumn, int toRow) {
  TermCell blank;
  blank.bg = pen_.bg;
  for (int i = (fromRow - 1) * columns_ + (fromColumn - 1);
       i <= (toRow - 1) * columns_ + (toColumn - 1); ++i) {
    cells_[static_cast<std::size_t>(i)] = blank;
  }
}

void TermModel::Sgr(const std::vector<int>& params) {
  for (int p : params) {
    if (p == 0) {
      pen_ = TermCell{};
    } else if (p == 1) {
      pen_.bold = true;
    } else if (p == 22) {
      pen_.bold = false;
    } else if (p == 5) {
      pen_.blink = true;
    } else if (p == 25) {
      pen_.blink = false;
    } else if (p >= 30 && p <= 37) {
      pen_.fg = p - 30;
    } else if (p == 39) {
      pen_.fg = 7;
    } else if (p >= 40 && p <= 47) {
      pen_.bg = p - 40;
    } else if (p == 49) {
      pen_.bg = 0;
    } else if (p >= 90 && p <= 97) {
      pen_.fg = p - 90 + 8;
    } else if (p >= 100 && p <= 107) {
      pen_.bg = p - 100 + 8;
    } else {
      ++unknown_;
    }
  }
}

void TermModel::Csi(std::string_view params, char final) {
  if (!params.empty() && params[0] == '?') {
    if (params == "?25" && (final == 'h' || final == 'l')) {
      cursorVisible_ = final == 'h';
    } else {
      ++unknown_;
    }
    return;
  }
  std::vector<int> n;
  int value = 0;
  bool any = false;
  for (char c : params) {
    if (c >= '0' && c <= '9') {
      value = value * 10 + (c - '0');
      any = true;
    } else if (c == ';') {
      n.push_back(any ? value : 0);
      value = 0;
      any = false;
    }
  }
  n.push_back(any ? value : 0);
  auto arg = [&](std::size_t i, int fallback) {
    return i < n.size() && n[i] != 0 ? n[i] : fallback;
  };
  pendingWrap_ = pendingWrap_ && final == 'm';
  switch (final) {
    case 'H':
    case 'f':
      row_ = std::clamp(arg(0, 1), 1, rows_);
      column_ = std::clamp(arg(1, 1), 1, columns_);
      break;
    case 'A': row_ = std::max(1, row_ - arg(0, 1)); break;
    case 'B': row_ = std::min(rows_, row_ + arg(0, 1)); break;
    case 'C': column_ = std::min(columns_, column_ + arg(0, 1)); break;
    case 'D': column_ = std::max(1, column_ - arg(0, 1)); break;
    case 'J':
      if (n[0] == 0)
        Erase(column_, row_, columns_, rows_);
      else if (n[0] == 1)
        Erase(1, 1, column_, row_);
      else
        Erase(1, 1, columns_, rows_);
      break;
    case 'K':
      if (n[0] == 0)
        Erase(column_, row_, columns_, row_);
      else if (n[0] == 1)
        Erase(1, row_, column_, row_);
      else
        Erase(1, row_, columns_, row_);
      break;
    case 'm': Sgr(n); break;
    case 's':
      savedColumn_ = column_;
      savedRow_ = row_;
      break;
    case 'u':
      column_ = savedColumn_;
      row_ = savedRow_;
      break;
    default: ++unknown_; break;
  }
}

void TermModel::Feed(std::string_view bytes) {
  std::string data = partial_;
  data.append(bytes);
  partial_.clear();
  std::size_t i = 0;
  while (i < data.size()) {
    const auto b = static_cast<unsigned char>(data[i]);
    if (b == 0x1B) {
      if (i + 1 >= data.size()) break;
      const char second = data[i + 1];
      if (second == '[') {
        std::size_t j = i + 2;
        while (j < data.size() && static_cast<unsigned char>(data[j]) >= 0x20 &&
               static_cast<unsigned char>(data[j]) <= 0x3F) {
          ++j;
        }
        if (j >= data.size()) break;
        Csi(std::string_view(data).substr(i + 2, j - i - 2), data[j]);
        i = j + 1;
      } else {
        if (second == '7') {
          savedColumn_ = column_;
          savedRow_ = row_;
        } else if (second == '8') {
          column_ = savedColumn_;
          row_ = savedRow_;
        } else {
          ++unknown_;
        }
        i += 2;
      }
      continue;
    }
    if (b < 0x20) {
      switch (b) {
        case 7: ++bells_; break;
        case 8:
          if (column_ > 1) --column_;
          pendingWrap_ = false;
          break;
        case 9: column_ = std::min(columns_, (column_ - 1) / 8 * 8 + 9); break;
        case 10: LineFeed(); break;
        case 13:
          column_ = 1;
          pendingWrap_ = false;
          break;
        default: break;
      }
      ++i;
      continue;
    }
    if (charset_ == Charset::Bytes || b < 0x80) {
      Put(b);
      ++i;
      continue;
    }
    int length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    if (length == 1) {  // a stray continuation byte
      Put(U'\uFFFD');
      ++i;
      continue;
    }
    if (i + static_cast<std::size_t>(length) > data.size()) break;
    char32_t ch = b & (0x7F >> length);
    for (int k = 1; k < length; ++k)
      ch = (ch << 6) | (static_cast<unsigned char>(data[i + k]) & 0x3F);
    Put(ch);
    i += static_cast<std::size_t>(length);
  }
  partial_ = data.substr(i);
}

}  // namespace sim
