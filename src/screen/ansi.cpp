// The local ANSI emulator. One byte at a time, a three-state machine:
//
//   Normal       ESC -> AfterEscape; TAB tab move; FF clear; else written
//   AfterEscape  [ -> InSequence (parameters emptied); else dropped -> Normal
//   InSequence   0-9 ; appended (at most 255); a command letter runs its
//                command -> Normal; else dropped -> Normal
//
// The commands: A B C D (cursor moves), H f (position), J (clear screen),
// K (clear line), m (attributes), s u (save, restore cursor). Every move
// goes through ConsoleGotoXY, so a target outside the window leaves the
// cursor where it was; the bounds 25 and 80 are the screen's whatever the
// window. The state lives as long as the program: a file that ends inside
// a sequence leaves the next one to finish it.
//
// Parameter values are signed 16-bit. A parameter whose digits go past
// 32767 saturates there while the digits are read, and stays 32767 however
// many digits follow (leading zeros are only zeros). So a move by a huge
// count lands on its clamp (row 1 or 25, column 1 or 80), a huge position
// is clamped to row 25 or column 80 like any other, and a huge attribute is
// ignored; no value ever aims outside the screen, and ConsoleGotoXY refuses
// a target the window does not hold.
#include "screen/ansi.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "screen/colours.h"
#include "screen/console.h"
#include "text/ansi_reading.h"
#include "text/ansi_scan.h"

namespace screen {

AnsiStates AnsiState = AnsiStates::Normal;
text::Text255 AnsiParams;
AnsiCursor AnsiSavedCursor = {0, 0};

namespace {

constexpr std::uint8_t Esc = 27;
constexpr std::uint8_t Tab = 9;
constexpr std::uint8_t FormFeed = 12;
constexpr char Separator = ';';
constexpr int LastRow = 25;  // the screen's, not the window's
constexpr int LastColumn = 80;
constexpr int MaxParam = 32767;  // a longer parameter saturates here

// Removes the leading parameter from a sequence's parameter text (AnsiParams,
// or the same text where a block holds it) and returns its value: the text
// before the first separator (and the separator with it), or the whole
// text when there is none. An empty parameter is 0.
std::int16_t TakeAnsiParam(std::string_view& params) {
  std::size_t at = 0;
  int value = 0;
  for (; at < params.size() && params[at] != Separator; ++at) {
    value = value * 10 + (params[at] - '0');
    if (value > MaxParam) value = MaxParam;
  }
  params.remove_prefix(at == params.size() ? at : at + 1);
  return static_cast<std::int16_t>(value);
}

// A count or position of 0 (missing or empty included) counts as 1.
int TakeCount(std::string_view& params) {
  const int n = TakeAnsiParam(params);
  return n == 0 ? 1 : n;
}

// --- The commands ----------------------------------------------------------

void CursorUp(std::string_view params) {  // CUU, ESC [ n A
  const int n = TakeCount(params);
  const int row = ConsoleCursorY() - n;
  ConsoleGotoXY(ConsoleCursorX(), row < 1 ? 1 : row);
}

void CursorDown(std::string_view params) {  // CUD, ESC [ n B
  const int n = TakeCount(params);
  const int row = ConsoleCursorY() + n;
  ConsoleGotoXY(ConsoleCursorX(), row > LastRow ? LastRow : row);
}

void CursorForward(std::string_view params) {  // CUF, ESC [ n C
  const int n = TakeCount(params);
  const int column = ConsoleCursorX() + n;
  ConsoleGotoXY(column > LastColumn ? LastColumn : column, ConsoleCursorY());
}

void CursorBack(std::string_view params) {  // CUB, ESC [ n D
  const int n = TakeCount(params);
  const int column = ConsoleCursorX() - n;
  ConsoleGotoXY(column < 1 ? 1 : column, ConsoleCursorY());
}

void CursorPosition(std::string_view params) {  // CUP and HVP, ESC [ row ; column H or f
  const int row = TakeCount(params);
  const int column = TakeCount(params);
  ConsoleGotoXY(column > LastColumn ? LastColumn : column, row > LastRow ? LastRow : row);
}

void ClearScreen() {
  ConsoleClear();
}  // ED, ESC [ J: any parameter clears the whole window

void ClearLine() {
  ConsoleClearEol();
}  // EL, ESC [ K: any parameter clears to the right edge

void ApplyAttribute(int value) {
  if (value >= 30 && value <= 37) {  // foreground colour; bright, background, blink kept
    ConsoleAttr = static_cast<std::uint8_t>((ConsoleAttr & 0xF8) | PcAnsiColour[value - 30]);
    return;
  }
  if (value >= 40 && value <= 47) {  // background colour
    ConsoleSetBackground(PcAnsiColour[value - 40]);
    return;
  }
  switch (value) {
    case 0:  // reset: light grey on black
      ConsoleBrightOff();
      ConsoleSetForeground(7);
      ConsoleSetBackground(0);
      break;
    case 1:  // bold: the bright foreground
      ConsoleBrightOn();
      break;
    case 5:  // blink
      ConsoleAttr |= 0x80;
      break;
    case 7: {  // reverse: foreground and background swapped, not bright, blink kept
      ConsoleBrightOff();
      const int a = ConsoleAttr;
      ConsoleAttr = static_cast<std::uint8_t>((a & 0x80) | ((a >> 4) & 0x07) | ((a & 0x07) << 4));
      break;
    }
    default:  // anything else is ignored
      break;
  }
}

void SelectAttributes(std::string_view params) {  // SGR, ESC [ list m; an empty list is "0"
  if (!ConsoleCellsKept()) return;  // nothing drawn is shown: the colours are not needed
  if (params.empty()) params = "0";
  while (!params.empty()) ApplyAttribute(TakeAnsiParam(params));
}

void SaveCursor() {  // SCOSC, ESC [ s
  AnsiSavedCursor = {static_cast<std::uint8_t>(ConsoleCursorX()),
                     static_cast<std::uint8_t>(ConsoleCursorY())};
}

void RestoreCursor() {  // SCORC, ESC [ u; (0, 0) before any save lies outside every window
  ConsoleGotoXY(AnsiSavedCursor.x, AnsiSavedCursor.y);
}

// --- The plain bytes --------------------------------------------------------

// The stops are the columns 8, 16, ..., 80; from column 80 the target lies
// outside the window and the cursor stays.
void TabMove() {
  ConsoleGotoXY((ConsoleCursorX() / 8 + 1) * 8, ConsoleCursorY());
}

// A byte at the cursor, controls acting as the console's. In the screen's
// last cell the lower-right corner moves to column 81 for the one write, so
// the character fills the cell without scrolling the screen and the cursor
// stays at column 81.
void WriteByte(std::uint8_t byte) {
  if (ConsoleCursorX() == LastColumn && ConsoleCursorY() == LastRow) {
    ConsoleSetLowerRight(LastColumn + 1, LastRow);
    ConsoleWriteChar(byte);
    ConsoleSetLowerRight(LastColumn, LastRow);
  } else {
    ConsoleWriteChar(byte);
  }
}

// --- The states -------------------------------------------------------------

void FeedNormal(std::uint8_t byte) {
  switch (byte) {
    case Esc:  // the start of a sequence; nothing is shown
      AnsiState = AnsiStates::AfterEscape;
      break;
    case Tab:  // HT
      TabMove();
      break;
    case FormFeed:  // FF
      ConsoleClear();
      break;
    default: WriteByte(byte); break;
  }
}

void FeedAfterEscape(std::uint8_t byte) {
  switch (byte) {
    case '[':  // CSI
      AnsiParams.Clear();
      AnsiState = AnsiStates::InSequence;
      break;
    default:  // any other byte, ESC included, is dropped
      AnsiState = AnsiStates::Normal;
      break;
  }
}

// The command of a letter, with its parameter text; any other byte is
// dropped with the sequence.
void RunCommand(std::uint8_t byte, std::string_view params) {
  switch (byte) {
    case 'A': CursorUp(params); break;
    case 'B': CursorDown(params); break;
    case 'C': CursorForward(params); break;
    case 'D': CursorBack(params); break;
    case 'H':  // CUP
    case 'f':  // HVP
      CursorPosition(params);
      break;
    case 'J': ClearScreen(); break;
    case 'K': ClearLine(); break;
    case 'm': SelectAttributes(params); break;
    case 's': SaveCursor(); break;
    case 'u': RestoreCursor(); break;
    default:  // not a command of ours: the byte is dropped with the sequence
      break;
  }
}

void FeedInSequence(std::uint8_t byte) {
  if ((byte >= '0' && byte <= '9') || byte == Separator) {
    if (AnsiParams.size() < text::Text255::Capacity) AnsiParams += static_cast<char>(byte);
    return;  // a byte past the 255th is dropped; the sequence goes on
  }
  AnsiState = AnsiStates::Normal;
  RunCommand(byte, AnsiParams.View());
  AnsiParams.Clear();
}

// A batch ended as the feed returns, or abandoned when it is left by an
// exception.
class Batch {
 public:
  Batch() { ConsoleBeginBatch(); }
  ~Batch() {
    if (open_) ConsoleAbandonBatch();
  }
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;
  void End() {
    open_ = false;
    ConsoleEndBatch();
  }

 private:
  bool open_ = true;
};

}  // namespace

void AnsiFeed(std::uint8_t byte) {
  switch (AnsiState) {
    case AnsiStates::Normal: FeedNormal(byte); break;
    case AnsiStates::AfterEscape: FeedAfterEscape(byte); break;
    case AnsiStates::InSequence: FeedInSequence(byte); break;
  }
}

// A run of characters in the Normal state goes to the console as a run, up
// to the window's right edge; the byte at the edge (a wrap, the corner of
// the screen) goes on its own, as every control does. A sequence that the
// block holds whole is read at once: its parameters, then its command. One
// the block cuts goes through the states byte by byte, as AnsiFeed(byte).
void AnsiFeed(std::string_view bytes, text::AnsiReading* reading) {
  Batch batch;
  // On a headless console the commands that only draw are passed over here.
  const bool drawn = ConsoleCellsKept();
  const char* p = bytes.data();
  const char* const end = p + bytes.size();
  const auto keep = [reading, &bytes](text::AnsiReading::Kind kind, const char* from,
                                      const char* to) {
    if (reading != nullptr) reading->Add(kind, from - bytes.data(), to - bytes.data());
  };
  if (reading != nullptr) {
    const bool inSequence = AnsiState == AnsiStates::InSequence;
    reading->Begin(
        {static_cast<std::uint8_t>(AnsiState),
         static_cast<std::uint8_t>(inSequence ? std::min<std::size_t>(2, AnsiParams.size()) : 0),
         inSequence && AnsiParams == "2"});
  }
  while (p < end) {
    if (AnsiState != AnsiStates::Normal) {
      AnsiFeed(static_cast<std::uint8_t>(*p++));
      continue;
    }
    const char* const stop = text::FindAnsiControl(p, end);
    if (stop > p) keep(text::AnsiReading::Kind::Characters, p, stop);
    while (p < stop) {
      p += ConsolePutRun(std::string_view(p, static_cast<std::size_t>(stop - p)));
      if (p < stop) WriteByte(static_cast<std::uint8_t>(*p++));
    }
    if (p == end) break;
    if (*p != static_cast<char>(Esc)) {
      FeedNormal(static_cast<std::uint8_t>(*p++));
      continue;
    }
    if (end - p >= 3 && p[1] == '[') {
      const char* const params = p + 2;
      const char* const command = text::FindNonParameter(params, end);
      if (command < end) {
        keep(text::AnsiReading::Kind::Sequence, p, command + 1);
        p = command + 1;
        if (!drawn && (*command == 'm' || *command == 'K')) continue;
        // As AnsiParams would hold it: a parameter byte past the 255th dropped.
        const auto length = std::min<std::size_t>(static_cast<std::size_t>(command - params),
                                                  text::Text255::Capacity);
        RunCommand(static_cast<std::uint8_t>(*command), std::string_view(params, length));
        continue;
      }
    }
    AnsiState = AnsiStates::AfterEscape;
    ++p;
  }
  batch.End();
}

void ResetAnsiState() {
  AnsiState = AnsiStates::Normal;
  AnsiParams.Clear();
  AnsiSavedCursor = {0, 0};
}

}  // namespace screen
