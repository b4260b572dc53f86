// The local ANSI emulator on any bytes, with the terminal mirror encoding
// every frame the console shows. At every Show:
//   - the cursor stands in the window (column 81 only after the screen's
//     last cell);
//   - no cell outside the window differs from what it held before;
//   - every cell that changed since the last Show lies in the range the
//     console reports as changed;
//   - the mirror's bytes are its own sequences alone (cursor moves and
//     positions inside the terminal, CR, LF, BS, insert and delete lines,
//     SGR with the colours it uses, CSI ?25h and ?25l) and printable UTF-8;
//   - a terminal model fed those bytes shows the frame: the part that fits
//     in its top-left corner (a blank by its background alone), the rest of
//     it blank, the cursor there.
// After the last byte, every cell that changed has been shown.
//
// The same bytes go through the encoder a UTF-8 caller's line uses: after
// every byte it is in the emulator's state; a byte the emulator wrote as a
// character went out as one UTF-8 character that the CP437 table maps back
// to that byte (a blank for byte 0); any other byte went out as it stands,
// or as CAN when it is no ASCII (so all that is sent is UTF-8), a clear
// screen's J with the cursor's home after it.
//
// The same bytes again in blocks, as the file display hands them on (the
// block's size from the header's bytes), into the cells and on a headless
// console: the cells, cursor, attribute and the emulator's state as the
// byte-by-byte feed left them (on a headless console the cursor and the
// state alone), and the encoder's block form sends what its byte form sent,
// with the emulator's reading of each block and without.
//
// The mirror works as the Linux console device does: it takes each Show's
// changed range into the next frame and encodes every n-th frame and the
// last from the one it encoded before, over the range changed since, with
// the SGR state the terminal was left in; n comes from the header.
//
// The input: a header of 7 bytes, then the bytes fed to the emulator.
//   0      bits 0-1: the window: 0 and 3 the door's (rows 1-24), 1 the whole
//          screen, 2 from bytes 1-4; bit 2: a terminal of the size in
//          bytes 5-6 (else 80x25); bits 3-7: n, less 1
//   1-4    the window's corners x1 y1 x2 y2 (taken modulo 80 and 25, plus 1)
//   5-6    the terminal's columns and rows (modulo 100 and 40, plus 1)
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "line/utf8_output.h"
#include "screen/ansi.h"
#include "screen/console.h"
#include "sim/term_model.h"
#include "terminal/terminal_frame.h"
#include "text/cp437.h"

namespace {

using fuzz::Require;
using namespace screen;
using namespace terminal;
using namespace text;

constexpr std::size_t HeaderBytes = 7;
constexpr std::uint8_t OutsideChar = 0xB1;  // a shade, in a colour the art rarely uses
constexpr std::uint8_t OutsideAttr = 0x4E;

struct Layout {
  ConsoleWindow window{1, 1, ScreenColumns, ScreenRows - 1};
  int columns = ScreenColumns;  // the terminal's size
  int rows = ScreenRows;
  int mirrorEvery = 1;  // frames
};

Layout ReadLayout(const std::uint8_t* h) {
  Layout l;
  switch (h[0] & 3) {
    case 1: l.window = {1, 1, ScreenColumns, ScreenRows}; break;
    case 2: {
      const ConsoleWindow w{h[1] % ScreenColumns + 1, h[2] % ScreenRows + 1,
                            h[3] % ScreenColumns + 1, h[4] % ScreenRows + 1};
      if (w.x1 <= w.x2 && w.y1 <= w.y2) l.window = w;
      break;
    }
    default: break;
  }
  if (h[0] & 4) {
    l.columns = h[5] % 100 + 1;
    l.rows = h[6] % 40 + 1;
  }
  l.mirrorEvery = (h[0] >> 3) + 1;
  return l;
}

// What a UTF-8 caller is sent for the byte, against what the emulator did
// with it in the state it was in.
void CheckSentForCaller(std::uint8_t byte, AnsiStates before, std::string_view sent) {
  const bool control =
      byte == 7 || byte == 8 || byte == 9 || byte == 10 || byte == 12 || byte == 13 || byte == 27;
  if (before == AnsiStates::Normal && !control) {
    char32_t ch = 0;
    Require(DecodeUtf8(sent, ch) == static_cast<int>(sent.size()),
            "a character went to the caller as more or less than one UTF-8 character");
    Require(byte == 0 ? ch == U' ' : UnicodeToCp437(ch) == byte,
            "the caller was sent another character than the emulator drew");
    return;
  }
  const char asSent = byte < 0x80 ? static_cast<char>(byte) : '\x18';
  const bool colourChange = before == AnsiStates::InSequence && byte == 'm';
  Require(!sent.empty() && (sent[0] == asSent || colourChange),
          "a control or a sequence's byte went to the caller changed");
  // A clear screen homes the caller's cursor as the emulator's does.
  const std::string_view after = sent.substr(1);
  if (before == AnsiStates::InSequence && byte == 'J') {
    Require(after == "\x1b[H" || after == "\x1b[2J\x1b[H", "a clear screen sent without the home");
  } else if (colourChange) {
    // A colour change: the PC's default colours where the terminal's would
    // stand, before the m.
    Require(
        sent == "m" || sent == ";37m" || sent == ";40m" || sent == ";37;40m" || sent == "0;37;40m",
        "a colour change's m went to the caller as something else");
  } else {
    Require(after.empty(), "a control or a sequence's byte went to the caller with more");
  }
}

bool Inside(const ConsoleWindow& w, int column, int row) {
  return column >= w.x1 && column <= w.x2 && row >= w.y1 && row <= w.y2;
}

bool SgrValueOfTheMirror(int v) {
  return v == 0 || v == 5 || v == 25 || (v >= 30 && v <= 37) || (v >= 40 && v <= 47) ||
         (v >= 90 && v <= 97);
}

// Checks the mirror's bytes: its sequences and printable UTF-8 only.
void CheckMirrorBytes(std::string_view out, int columns, int rows) {
  std::size_t i = 0;
  while (i < out.size()) {
    if (out[i] == '\r' || out[i] == '\n' || out[i] == '\b') {
      ++i;
      continue;
    }
    if (out[i] != '\x1b') {
      char32_t ch = 0;
      const int used = DecodeUtf8(out.substr(i), ch);
      Require(used > 0, "the mirror sent a byte that is not UTF-8");
      Require(ch >= 0x20 && ch != 0x7F && !(ch >= 0x80 && ch <= 0x9F),
              "the mirror sent a control character");
      i += static_cast<std::size_t>(used);
      continue;
    }
    Require(i + 1 < out.size() && out[i + 1] == '[', "the mirror sent an escape that is not CSI");
    i += 2;
    const std::string_view rest = out.substr(i);
    if (rest.starts_with("?25h") || rest.starts_with("?25l")) {
      i += 4;
      continue;
    }
    int numbers[8] = {};
    int count = 0;  // parameters
    bool digits = false;
    while (i < out.size() && ((out[i] >= '0' && out[i] <= '9') || out[i] == ';')) {
      if (out[i] == ';') {
        Require(digits && count < 7, "the mirror sent a malformed parameter list");
        ++count;
        digits = false;
      } else {
        numbers[count] = std::min(numbers[count] * 10 + (out[i] - '0'), 100000);
        digits = true;
      }
      ++i;
    }
    Require(i < out.size(), "the mirror sent a cut-off sequence");
    Require(count == 0 || digits, "the mirror sent a parameter list ending in a separator");
    if (digits) ++count;
    const char final = out[i++];
    switch (final) {
      case 'H':
        Require(count <= 2, "the mirror sent a position with more than row and column");
        Require((count < 1 || (numbers[0] >= 1 && numbers[0] <= rows)) &&
                    (count < 2 || (numbers[1] >= 1 && numbers[1] <= columns)),
                "the mirror placed the cursor outside the terminal");
        break;
      case 'A':
      case 'B':
      case 'C':
      case 'D':
      case 'G':
      case 'L':
      case 'M':
        Require(count <= 1 && (count == 0 || numbers[0] >= 2),
                "the mirror sent a move or line shift with a needless or extra parameter");
        Require(final != 'G' || count == 0 || numbers[0] <= columns,
                "the mirror placed the cursor beyond the terminal's last column");
        break;
      case 'm':
        Require(count >= 1, "the mirror sent an SGR without parameters");
        for (int n = 0; n < count; ++n)
          Require(SgrValueOfTheMirror(numbers[n]), "the mirror sent an SGR value of its own");
        break;
      default: Require(false, "the mirror sent a sequence of its own");
    }
  }
}

class MirrorConsole : public ConsoleDevice {
 public:
  void Start(const Layout& layout) {
    layout_ = layout;
    model_.emplace(layout.columns, layout.rows);
    haveFrame_ = false;
    std::copy_n(ConsoleCells.begin(), CellBytes, next_.cells.begin());
    dirtyFirst_ = dirtyLast_ = -1;
    active_ = true;
    outside_ = ConsoleCells;
    shown_ = ConsoleCells;
    unmirrored_ = 0;
  }

  void Stop() { active_ = false; }

  // After the last byte: every change was shown, the last frame is mirrored.
  void Finish() {
    Require(std::equal(shown_.begin(), shown_.end(), ConsoleCells.begin()),
            "a changed cell was never shown");
    if (unmirrored_ > 0) Mirror();
  }

  void Show(const ConsoleView& view) override {
    if (!active_) return;  // the setting up
    CheckCursor(view);
    CheckOutside(view.cells);
    CheckChangedRange(view);
    Collect(view);
    if (++unmirrored_ >= layout_.mirrorEvery) Mirror();
  }
  void Bell() override {}
  bool KeyWaiting() override { return false; }
  std::uint8_t ReadKey() override { return 0; }

 private:
  void CheckCursor(const ConsoleView& v) const {
    const ConsoleWindow& w = layout_.window;
    const bool afterLastCell = v.cursorColumn == ScreenColumns + 1 && v.cursorRow == ScreenRows &&
                               w.x1 == 1 && w.y1 == 1 && w.x2 == ScreenColumns &&
                               w.y2 == ScreenRows;
    Require(Inside(w, v.cursorColumn, v.cursorRow) || afterLastCell, "the cursor left the window");
  }

  // Compares cells first..last (cell indexes, inclusive) with a copy.
  static bool Same(const std::uint8_t* cells, const std::uint8_t* copy, int first, int last) {
    return first > last || std::memcmp(cells + first * 2, copy + first * 2,
                                       static_cast<std::size_t>(last - first + 1) * 2) == 0;
  }

  void CheckOutside(const std::uint8_t* cells) const {
    const ConsoleWindow& w = layout_.window;
    for (int row = 1; row <= ScreenRows; ++row) {
      const int start = CellIndex(1, row);
      const int end = CellIndex(ScreenColumns, row);
      const bool same = row < w.y1 || row > w.y2
                            ? Same(cells, outside_.data(), start, end)
                            : Same(cells, outside_.data(), start, start + w.x1 - 2) &&
                                  Same(cells, outside_.data(), start + w.x2, end);
      Require(same, "a cell outside the window changed");
    }
  }

  void CheckChangedRange(const ConsoleView& v) {
    const int lastCell = ScreenColumns * ScreenRows - 1;
    const bool same = v.firstChanged < 0
                          ? Same(v.cells, shown_.data(), 0, lastCell)
                          : Same(v.cells, shown_.data(), 0, v.firstChanged - 1) &&
                                Same(v.cells, shown_.data(), v.lastChanged + 1, lastCell);
    Require(same, "a cell changed outside the range the console reported");
    std::copy_n(v.cells, CellBytes, shown_.begin());
  }

  // Takes the Show's changed range into the next frame, as the console
  // device does, and encodes it from the frame the terminal shows.
  void Collect(const ConsoleView& v) {
    if (v.firstChanged >= 0) {
      std::copy(v.cells + v.firstChanged * 2, v.cells + (v.lastChanged + 1) * 2,
                next_.cells.begin() + v.firstChanged * 2);
      dirtyFirst_ = dirtyFirst_ < 0 ? v.firstChanged : std::min(dirtyFirst_, v.firstChanged);
      dirtyLast_ = std::max(dirtyLast_, v.lastChanged);
    }
    next_.cursorColumn = v.cursorColumn;
    next_.cursorRow = v.cursorRow;
    next_.cursorVisible = v.cursorVisible;
  }

  void Mirror() {
    unmirrored_ = 0;
    const FrameArea area{layout_.columns, layout_.rows, dirtyFirst_, dirtyLast_};
    const EncodedFrame out = EncodeFrameUpdate(haveFrame_ ? &frame_ : nullptr, next_, area);
    CheckMirrorBytes(out.bytes, std::min(layout_.columns, ScreenColumns),
                     std::min(layout_.rows, ScreenRows));
    model_->Feed(out.bytes);
    frame_ = next_;
    frame_.sgr = out.sgr;
    haveFrame_ = true;
    dirtyFirst_ = dirtyLast_ = -1;
    CheckModel();
  }

  void CheckModel() const {
    const sim::TermModel& m = *model_;
    const int shownColumns = std::min(layout_.columns, ScreenColumns);
    const int shownRows = std::min(layout_.rows, ScreenRows);
    for (int row = 1; row <= m.Rows(); ++row) {
      for (int column = 1; column <= m.Columns(); ++column) {
        const sim::TermCell& cell = m.At(column, row);
        if (row > shownRows || column > shownColumns) {
          // Lines a terminal scrolls in take the background across its width.
          Require(cell.ch == U' ', "the mirror wrote beyond the screen");
          continue;
        }
        const int i = CellIndex(column, row) * 2;
        const std::uint8_t ch = frame_.cells[i];
        const std::uint8_t attr = frame_.cells[i + 1];
        Require(cell.ch == (ch == 0 ? U' ' : Cp437ToUnicode(ch)),
                "the terminal shows another character than the console");
        const bool blank = ch == 0 || ch == ' ';
        Require(blank ? (cell.attr & 0x70) == (attr & 0x70) : cell.attr == attr,
                "the terminal shows another colour");
      }
    }
    Require(m.CursorRow() == std::clamp(frame_.cursorRow, 1, shownRows) &&
                m.CursorColumn() == std::clamp(frame_.cursorColumn, 1, shownColumns),
            "the terminal's cursor is not the console's");
    Require(m.CursorVisible() == frame_.cursorVisible, "the terminal's cursor visibility differs");
    Require(m.Unknown() == 0, "the terminal met a sequence it does not know");
  }

  bool active_ = false;
  Layout layout_;
  TerminalFrame next_;   // the console's frame as the Shows give it
  int dirtyFirst_ = -1;  // cells changed since the last frame mirrored
  int dirtyLast_ = -1;
  int unmirrored_ = 0;  // frames shown since the last one mirrored
  std::optional<sim::TermModel> model_;
  bool haveFrame_ = false;
  TerminalFrame frame_;
  std::array<std::uint8_t, CellBytes> outside_{};  // the cells as they were before the bytes
  std::array<std::uint8_t, CellBytes> shown_{};    // the cells at the last Show
};

MirrorConsole mirror;

// What the block feed is compared on.
struct Outcome {
  std::array<std::uint8_t, CellBytes> cells{};
  int x = 0, y = 0;
  std::uint8_t attr = 0;
  AnsiStates state = AnsiStates::Normal;
  std::string params;
  AnsiCursor saved{0, 0};
};

Outcome Take() {
  return {ConsoleCells, ConsoleCursorX(), ConsoleCursorY(), ConsoleAttr,
          AnsiState,    AnsiParams.Str(), AnsiSavedCursor};
}

class PlainConsole : public ConsoleDevice {
 public:
  explicit PlainConsole(bool headless) : headless_(headless) {}
  void Show(const ConsoleView&) override {}
  void Bell() override {}
  bool KeyWaiting() override { return false; }
  std::uint8_t ReadKey() override { return 0; }
  bool Headless() const override { return headless_; }

 private:
  bool headless_;
};

void Prepare(const Layout& layout, ConsoleDevice& device) {
  ResetConsoleState();
  ResetAnsiState();
  InstallConsoleDevice(&device);
  for (int cell = 0; cell < ScreenColumns * ScreenRows; ++cell) {
    ConsoleCells[cell * 2] = OutsideChar;
    ConsoleCells[cell * 2 + 1] = OutsideAttr;
  }
  ConsoleInit();
  ConsoleSetWindow(layout.window.x1, layout.window.y1, layout.window.x2, layout.window.y2);
}

void CheckBlocks(const Layout& layout, std::string_view bytes, std::size_t block,
                 const Outcome& byByte, const std::string& sentByByte) {
  static PlainConsole shown(false), headless(true);
  for (PlainConsole* device : {&shown, &headless}) {
    Prepare(layout, *device);
    line::Utf8Encoder encoder, readingEncoder;
    std::string sent, sentWithReading;
    static text::AnsiReading reading;
    for (std::size_t at = 0; at < bytes.size(); at += block) {
      AnsiFeed(bytes.substr(at, block), &reading);
      encoder.Encode(bytes.substr(at, block), sent);
      readingEncoder.Encode(bytes.substr(at, block), reading, sentWithReading);
    }
    Require(sent == sentByByte, "the encoder's block form sends otherwise than its byte form");
    Require(sentWithReading == sentByByte,
            "the encoder with the emulator's reading sends otherwise than its byte form");
    const Outcome o = Take();
    Require(o.x == byByte.x && o.y == byByte.y, "the block feed leaves the cursor elsewhere");
    Require(o.state == byByte.state && o.params == byByte.params && o.saved.x == byByte.saved.x &&
                o.saved.y == byByte.saved.y,
            "the block feed leaves the emulator in another state");
    if (device == &headless) continue;
    Require(o.cells == byByte.cells && o.attr == byByte.attr,
            "the block feed draws otherwise than the byte feed");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < HeaderBytes) return 0;
  const Layout layout = ReadLayout(data);
  mirror.Stop();
  ResetConsoleState();
  ResetAnsiState();
  InstallConsoleDevice(&mirror);
  for (int cell = 0; cell < ScreenColumns * ScreenRows; ++cell) {
    ConsoleCells[cell * 2] = OutsideChar;
    ConsoleCells[cell * 2 + 1] = OutsideAttr;
  }
  ConsoleInit();
  ConsoleSetWindow(layout.window.x1, layout.window.y1, layout.window.x2, layout.window.y2);
  mirror.Start(layout);
  line::Utf8Encoder encoder;
  std::string sentAll;
  for (std::size_t i = HeaderBytes; i < size; ++i) {
    const AnsiStates before = AnsiState;
    const std::string_view sent = encoder.Encode(data[i]);
    CheckSentForCaller(data[i], before, sent);
    sentAll += sent;
    AnsiFeed(data[i]);
    Require(static_cast<int>(encoder.CurrentState()) == static_cast<int>(AnsiState),
            "the caller's encoder reads the sequences otherwise than the emulator");
    const ConsoleWindow w = ConsoleGetWindow();
    const ConsoleWindow& set = layout.window;
    Require(w.x1 == set.x1 && w.y1 == set.y1 && w.x2 == set.x2 && w.y2 == set.y2,
            "the window changed");
  }
  mirror.Finish();
  const Outcome byByte = Take();
  mirror.Stop();
  std::size_t block = 1;
  for (std::size_t i = 0; i < HeaderBytes; ++i) block += data[i];
  const std::string_view bytes(reinterpret_cast<const char*>(data + HeaderBytes),
                               size - HeaderBytes);
  CheckBlocks(layout, bytes, block % 97 + 1, byByte, sentAll);
  return 0;
}
