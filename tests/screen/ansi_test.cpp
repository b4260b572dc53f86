// The local ANSI emulator: bytes in, cells, cursor and attribute out.
#include "screen/ansi.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include "screen/console.h"
#include "sim/sim_pc.h"

namespace {

using namespace screen;

void Feed(std::string_view bytes) {
  for (char c : bytes) AnsiFeed(static_cast<std::uint8_t>(c));
}

// Every cell of the screen set to ch in attr, shown.
void FillScreen(std::uint8_t ch, std::uint8_t attr) {
  for (int i = 0; i < ScreenColumns * ScreenRows; ++i) {
    ConsoleCells[i * 2] = ch;
    ConsoleCells[i * 2 + 1] = attr;
  }
  ConsoleCellsChanged(0, ScreenColumns * ScreenRows - 1);
}

class AnsiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::Reset();
    ConsoleInit();
  }
  // The door's window, or the whole screen, with the cursor at (x, y).
  static void Start(int rows, int x, int y) {
    ConsoleSetWindow(1, 1, 80, rows);
    ConsoleGotoXY(x, y);
  }
};

std::string Repeat(char c, int n) {
  return std::string(static_cast<std::size_t>(n), c);
}

// --- Clearing ---------------------------------------------------------------

TEST_F(AnsiTest, EveryClearScreenClearsTheWholeWindowAndHomes) {
  for (const char* seq : {"\033[J", "\033[0J", "\033[1J", "\033[2J", "\033[3;7J"}) {
    SCOPED_TRACE(seq + 1);
    FillScreen('#', 0x1E);
    Start(24, 10, 10);
    ConsoleAttr = 0x4F;
    Feed(seq);
    for (int row = 1; row <= 24; ++row) {
      ASSERT_EQ(sim::RowText(row), Repeat(' ', 80)) << "row " << row;
      ASSERT_EQ(CellAttr(80, row), 0x4F);
    }
    EXPECT_EQ(sim::RowText(25), Repeat('#', 80));  // outside the window
    EXPECT_EQ(ConsoleCursorX(), 1);
    EXPECT_EQ(ConsoleCursorY(), 1);
  }
}

TEST_F(AnsiTest, FormFeedClearsLikeJ) {
  FillScreen('#', 7);
  Start(24, 10, 10);
  Feed("\f");
  EXPECT_EQ(sim::RowText(10), Repeat(' ', 80));
  EXPECT_EQ(ConsoleCursorX(), 1);
  EXPECT_EQ(ConsoleCursorY(), 1);
}

TEST_F(AnsiTest, EveryClearLineClearsFromTheCursorToTheRightEdge) {
  for (const char* seq : {"\033[K", "\033[0K", "\033[1K", "\033[2K"}) {
    SCOPED_TRACE(seq + 1);
    FillScreen('#', 7);
    Start(24, 10, 5);
    Feed(seq);
    EXPECT_EQ(sim::RowText(5), Repeat('#', 9) + Repeat(' ', 71));
    EXPECT_EQ(sim::RowText(4), Repeat('#', 80));
    EXPECT_EQ(sim::RowText(6), Repeat('#', 80));
    EXPECT_EQ(ConsoleCursorX(), 10);
    EXPECT_EQ(ConsoleCursorY(), 5);
  }
}

// --- Attributes -------------------------------------------------------------

struct AttrCase {
  std::uint8_t before;
  std::string input;
  std::uint8_t after;
};

TEST_F(AnsiTest, Attributes) {
  const AttrCase cases[] = {
      {0x9E, "\033[m", 0x07},
      {0x9E, "\033[0m", 0x07},
      {0x9E, "\033[;m", 0x07},
      {0x17, "\033[1;m", 0x1F},  // bright only
      {0x9E, "\033[;1m", 0x0F},
      {0x07, "\033[1;31m", 0x0C},
      {0x1E, "\033[7m", 0x61},
      {0x16, "\033[7m\033[7m", 0x16},  // its own inverse without bright
      {0x87, "\033[7m", 0xF0},         // blink kept
      {0x07, "\033[43m", 0x67},
      {0x07, "\033[47m", 0x77},
      {0x07, "\033[1;33m", 0x0E},
      {0x07, "\033[1;33m\033[34m", 0x09},  // colours keep brightness
      {0x0F, "\033[30;47m", 0x78},
      {0x91, "\033[32m", 0x92},  // blink and background kept
      {0x07, "\033[5m", 0x87},
      {0x8F, "\033[0m", 0x07},
      {0x1E, "\033[4;8;38;39;49;90;107m", 0x1E},        // outside the set: ignored
      {0x07, "\033[0000000000000000000031m", 0x04},     // leading zeros are only zeros
      {0x1E, "\033[" + Repeat(';', 255) + "1m", 0x07},  // full: the 1 is dropped
      {0x1E, "\033[" + Repeat(';', 254) + "1m", 0x0F},
      // Too long for 16 bits: saturates at 32767, which is no attribute. (A
      // value taken modulo 65536 would be 31, red.)
      {0x1E, "\033[65567m", 0x1E},
      {0x1E, "\033[99999999999999999999999999m", 0x1E},
  };
  for (const AttrCase& c : cases) {
    SCOPED_TRACE(c.input.substr(1, 40));
    sim::Reset();
    ConsoleInit();
    ConsoleAttr = c.before;
    Feed(c.input);
    EXPECT_EQ(ConsoleAttr, c.after);
  }
}

TEST_F(AnsiTest, TextIsWrittenInTheCurrentAttribute) {
  Start(24, 1, 1);
  Feed("\033[1;31mR\033[0;44mB");
  EXPECT_EQ(CellChar(1, 1), 'R');
  EXPECT_EQ(CellAttr(1, 1), 0x0C);
  EXPECT_EQ(CellChar(2, 1), 'B');
  EXPECT_EQ(CellAttr(2, 1), 0x17);
}

// --- Cursor moves -----------------------------------------------------------

struct MoveCase {
  int rows;  // the window (1, 1, 80, rows)
  int x, y;  // start
  std::string input;
  int toX, toY;
};

TEST_F(AnsiTest, MovesAndTheirClamps) {
  const std::string huge = "99999999999999999999";
  const MoveCase cases[] = {
      {24, 5, 5, "\033[A", 5, 4},
      {24, 5, 5, "\033[0A", 5, 4},
      {24, 5, 5, "\033[1A", 5, 4},
      {24, 5, 2, "\033[3A", 5, 1},
      {24, 5, 5, "\033[2B", 5, 7},
      {24, 3, 5, "\033[99C", 80, 5},
      {24, 80, 5, "\033[C", 80, 5},
      {24, 3, 5, "\033[5D", 1, 5},
      {24, 9, 5, "\033[2D", 7, 5},
      {24, 7, 7, "\033[H", 1, 1},
      {24, 7, 7, "\033[0;0H", 1, 1},
      {24, 7, 7, "\033[5H", 1, 5},
      {24, 7, 7, "\033[5;H", 1, 5},  // a trailing separator adds nothing
      {24, 7, 7, "\033[;5H", 5, 1},
      {24, 7, 7, "\033[10;100H", 80, 10},
      {24, 7, 7, "\033[10;20f", 20, 10},
      {24, 7, 7, "\033[3;4;5H", 4, 3},  // parameters beyond those needed are discarded
      // The window of 24 rows: the clamps are the screen's, so row 25 is a
      // target outside the window and the cursor stays.
      {24, 7, 7, "\033[25;1H", 7, 7},
      {24, 5, 22, "\033[3B", 5, 22},
      {24, 5, 22, "\033[2B", 5, 24},
      {25, 5, 22, "\033[3B", 5, 25},
      {25, 7, 7, "\033[30;90H", 80, 25},
      // Parameters too long for 16 bits land on the clamps, or nowhere.
      {24, 3, 5, "\033[" + huge + "C", 80, 5},
      {24, 3, 5, "\033[" + huge + "D", 1, 5},
      {24, 3, 5, "\033[" + huge + "A", 3, 1},
      {24, 3, 5, "\033[" + huge + "B", 3, 5},
      {25, 3, 5, "\033[" + huge + "B", 3, 25},
      {24, 3, 5, "\033[" + huge + ";" + huge + "H", 3, 5},
      {25, 3, 5, "\033[" + huge + ";" + huge + "H", 80, 25},
      {24, 3, 5, "\033[4;" + huge + "H", 80, 4},
      {24, 3, 5, "\033[32768;40000f", 3, 5},
      // Tabs: stops at 8, 16, ..., 80.
      {24, 1, 3, "\t", 8, 3},
      {24, 7, 3, "\t", 8, 3},
      {24, 8, 3, "\t", 16, 3},
      {24, 15, 3, "\t", 16, 3},
      {24, 79, 3, "\t", 80, 3},
      {24, 80, 3, "\t", 80, 3},
      {24, 1, 3, "\t\t\t", 24, 3},
      // Save and restore.
      {24, 7, 7, "\033[u", 7, 7},  // nothing saved yet: (0, 0) is outside
      {24, 12, 3, "\033[s\033[10;10H\033[u", 12, 3},
      {24, 12, 3, "\033[5s\033[10;10H\033[2u", 12, 3},
  };
  for (const MoveCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.input.substr(1, 50) << " from (" << c.x << ", " << c.y
                                      << ") in " << c.rows << " rows");
    sim::Reset();
    ConsoleInit();
    Start(c.rows, c.x, c.y);
    Feed(c.input);
    EXPECT_EQ(ConsoleCursorX(), c.toX);
    EXPECT_EQ(ConsoleCursorY(), c.toY);
    EXPECT_EQ(sim::RowText(c.y), Repeat(' ', 80));  // a move writes nothing
  }
}

TEST_F(AnsiTest, TabPassesOverCellsWithoutTouchingThem) {
  FillScreen('#', 0x1E);
  Start(24, 1, 2);
  Feed("ab\tc");
  EXPECT_EQ(sim::RowText(2, 1, 9), "ab#####c#");
  EXPECT_EQ(CellAttr(5, 2), 0x1E);
}

TEST_F(AnsiTest, SavedCursorOutlivesTheSequenceAndIsWindowRelative) {
  Start(24, 30, 12);
  Feed("\033[s");
  EXPECT_EQ(AnsiSavedCursor.x, 30);
  EXPECT_EQ(AnsiSavedCursor.y, 12);
  Feed("\033[2J\033[20;70Hxyz\033[u*");
  EXPECT_EQ(CellChar(30, 12), '*');
}

// --- Sequences outside the set ----------------------------------------------

struct ForeignCase {
  std::string input;
  std::string shown;  // row 1 from column 1
  int toX;
};

TEST_F(AnsiTest, AnUnknownSequenceEndsOnItsFirstForeignByteWhichIsDropped) {
  const ForeignCase cases[] = {
      {"\033cZ", "Z", 2},             // ESC then anything but [
      {"\033\033[2J", "[2J", 4},      // ESC ESC: the second is dropped
      {"\033[?7h", "7h", 3},          // private mode: the ? is dropped
      {"ab\033[5\rX", "abX", 4},      // CR ends the sequence without moving
      {"ab\033[5\nX", "abX", 4},      // so does LF
      {"\033[2jok", "ok", 3},         // letters are matched exactly
      {"\033[1Mok", "ok", 3},         // a letter outside the set
      {"\033[3\033[1mX", "[1mX", 5},  // an ESC inside a sequence
      {"\033]0;t\007", "0;t", 4},     // OSC: the ] is dropped, the rest is text
      {"\033[=5;2h", "5;2h", 5},      // the = is dropped
  };
  for (const ForeignCase& c : cases) {
    SCOPED_TRACE(c.input.substr(1));
    sim::Reset();
    ConsoleInit();
    Feed(c.input);
    EXPECT_EQ(sim::RowText(1), c.shown + Repeat(' ', 80 - static_cast<int>(c.shown.size())));
    EXPECT_EQ(ConsoleCursorX(), c.toX);
    EXPECT_EQ(ConsoleCursorY(), 1);
    EXPECT_EQ(ConsoleAttr, 7);
    EXPECT_EQ(AnsiState, AnsiStates::Normal);
  }
}

TEST_F(AnsiTest, ParametersNeverGrowPast255) {
  Feed("\033[" + Repeat('7', 1000));
  EXPECT_EQ(AnsiState, AnsiStates::InSequence);
  EXPECT_EQ(AnsiParams.size(), 255u);
  Feed("C");
  EXPECT_TRUE(AnsiParams.empty());
  EXPECT_EQ(ConsoleCursorX(), 80);
}

TEST_F(AnsiTest, ControlsAreTheConsoles) {
  Start(24, 5, 5);
  Feed("ab\b\bc\r\nd\007\x1a");
  EXPECT_EQ(sim::RowText(5, 5, 6), "cb");
  EXPECT_EQ(CellChar(1, 6), 'd');
  EXPECT_EQ(CellChar(2, 6), 0x1A);  // 26 is a character like any other
  EXPECT_EQ(sim::pc.bells, 1);
}

// --- The screen's last cell -------------------------------------------------

TEST_F(AnsiTest, LastCellOfTheFullScreenFillsWithoutScrolling) {
  Start(25, 1, 1);
  Feed("top\033[25;80HQ");
  EXPECT_EQ(CellChar(80, 25), 'Q');
  EXPECT_EQ(CellChar(1, 1), 't');
  EXPECT_EQ(ConsoleCursorX(), 81);
  EXPECT_EQ(ConsoleCursorY(), 25);
  const ConsoleWindow w = ConsoleGetWindow();
  EXPECT_EQ(w.x2, 80);
  EXPECT_EQ(w.y2, 25);
  Feed("R");  // not shown; the window scrolls
  EXPECT_EQ(CellChar(80, 24), 'Q');
  EXPECT_EQ(CellChar(80, 25), ' ');
  EXPECT_EQ(sim::RowText(25), Repeat(' ', 80));
  EXPECT_EQ(ConsoleCursorX(), 1);
  EXPECT_EQ(ConsoleCursorY(), 25);
}

TEST_F(AnsiTest, ControlsAtColumn81ActAsAnywhere) {
  Start(25, 80, 25);
  Feed("Q\rS");
  EXPECT_EQ(CellChar(1, 25), 'S');
  EXPECT_EQ(CellChar(80, 25), 'Q');
  Start(25, 80, 25);
  Feed("Q\033[5D*");  // a move from 81: 76 is inside
  EXPECT_EQ(CellChar(76, 25), '*');
}

TEST_F(AnsiTest, LastCellOfTheDoorsWindowScrollsAsAnyWrap) {
  Start(24, 1, 1);
  Feed("top\033[24;80HQ");
  EXPECT_EQ(CellChar(80, 23), 'Q');
  EXPECT_EQ(CellChar(1, 1), ' ');
  EXPECT_EQ(ConsoleCursorX(), 1);
  EXPECT_EQ(ConsoleCursorY(), 24);
}

// --- Recovery ---------------------------------------------------------------

// Random garbage biased towards the bytes that matter to the emulator, then
// CR (which ends any sequence), CR (now surely the console's) and a plain
// sentinel: the sentinel shows intact at the left edge, whatever came first.
TEST_F(AnsiTest, PlainTextShowsAfterAnyGarbage) {
  const std::string alphabet = "\033\033\033[[[;;0123456789ABCDHJKfmsu?h\t\f\r\n\b\x1a\x07 x\xff";
  std::mt19937 random(20240607);
  for (int rows : {24, 25}) {
    sim::Reset();
    ConsoleInit();
    ConsoleSetWindow(1, 1, 80, rows);
    for (int round = 0; round < 2000; ++round) {
      std::string garbage;
      const int length = static_cast<int>(random() % 40) + 1;
      for (int i = 0; i < length; ++i) {
        garbage += random() % 8 == 0 ? static_cast<char>(random() % 256)
                                     : alphabet[random() % alphabet.size()];
      }
      Feed(garbage);
      ASSERT_LE(AnsiParams.size(), 255u);
      Feed("\r\rSENTINEL");
      const int y = ConsoleCursorY();
      ASSERT_EQ(ConsoleCursorX(), 9) << "round " << round;
      ASSERT_EQ(sim::RowText(y, 1, 8), "SENTINEL") << "round " << round;
      ASSERT_EQ(CellAttr(8, y), ConsoleAttr);
      ASSERT_EQ(AnsiState, AnsiStates::Normal);
    }
  }
}

}  // namespace
