// The local console: writes, wrap, scroll, window and the bottom-right rule.
#include "screen/console.h"

#include <gtest/gtest.h>

#include "run/exit.h"
#include "sim/sim_pc.h"

namespace {

using namespace screen;

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::Reset();
    ConsoleInit();
  }
};

TEST_F(ConsoleTest, WriteAdvancesAndWrapsToTheNextRow) {
  ConsoleGotoXY(79, 3);
  ConsoleWrite("abc");
  EXPECT_EQ(CellChar(79, 3), 'a');
  EXPECT_EQ(CellChar(80, 3), 'b');
  EXPECT_EQ(CellChar(1, 4), 'c');
  EXPECT_EQ(ConsoleCursorX(), 2);
  EXPECT_EQ(ConsoleCursorY(), 4);
}

TEST_F(ConsoleTest, ControlBytesMoveWithoutWriting) {
  ConsoleGotoXY(5, 5);
  ConsoleWrite("x\b\b\ry\nz\a");
  EXPECT_EQ(CellChar(5, 5), 'x');
  EXPECT_EQ(CellChar(1, 5), 'y');
  EXPECT_EQ(CellChar(2, 6), 'z');
  EXPECT_EQ(sim::pc.bells, 1);
  ConsoleGotoXY(1, 7);
  ConsoleWrite("\b");
  EXPECT_EQ(ConsoleCursorX(), 1);
}

TEST_F(ConsoleTest, BottomRightCellScrollsTheWindow) {
  ConsoleSetWindow(1, 1, 80, 24);
  ConsoleGotoXY(1, 1);
  ConsoleWrite("top");
  ConsoleGotoXY(80, 24);
  ConsoleWrite("Z");
  EXPECT_EQ(CellChar(80, 23), 'Z');
  EXPECT_EQ(CellChar(1, 1), ' ');  // "top" scrolled away
  EXPECT_EQ(ConsoleCursorX(), 1);
  EXPECT_EQ(ConsoleCursorY(), 24);
}

TEST_F(ConsoleTest, ScrollStaysInsideTheWindow) {
  ConsoleGotoXY(1, 25);
  ConsoleWrite("#");
  ConsoleSetWindow(1, 1, 80, 24);
  ConsoleGotoXY(1, 24);
  ConsoleWrite("\n");
  EXPECT_EQ(CellChar(1, 25), '#');
}

TEST_F(ConsoleTest, LowerRightAt81FillsTheLastCellWithoutScrolling) {
  ConsoleGotoXY(1, 1);
  ConsoleWrite("top");
  ConsoleGotoXY(80, 25);
  ConsoleSetLowerRight(81, 25);
  ConsoleWrite("Q");
  EXPECT_EQ(CellChar(80, 25), 'Q');
  EXPECT_EQ(CellChar(1, 1), 't');
  EXPECT_EQ(ConsoleCursorX(), 81);
  ConsoleWrite("R");  // column 81: dropped, then the usual wrap scrolls
  EXPECT_EQ(CellChar(80, 24), 'Q');
  EXPECT_EQ(ConsoleCursorX(), 1);
  EXPECT_EQ(ConsoleCursorY(), 25);
}

TEST_F(ConsoleTest, GotoOutsideTheWindowIsIgnored) {
  ConsoleSetWindow(1, 1, 80, 24);
  ConsoleGotoXY(10, 10);
  for (auto [x, y] : {std::pair{0, 5}, {5, 0}, {81, 5}, {5, 25}}) {
    ConsoleGotoXY(x, y);
    EXPECT_EQ(ConsoleCursorX(), 10);
    EXPECT_EQ(ConsoleCursorY(), 10);
  }
}

TEST_F(ConsoleTest, SetWindowChecksItsCornersAndHomesTheCursor) {
  ConsoleSetWindow(0, 1, 80, 24);
  EXPECT_EQ(ConsoleGetWindow().y2, 25);
  ConsoleSetWindow(1, 1, 80, 26);
  EXPECT_EQ(ConsoleGetWindow().y2, 25);
  ConsoleGotoXY(7, 7);
  ConsoleSetWindow(1, 1, 80, 24);
  EXPECT_EQ(ConsoleGetWindow().y2, 24);
  EXPECT_EQ(ConsoleCursorX(), 1);
  EXPECT_EQ(ConsoleCursorY(), 1);
}

TEST_F(ConsoleTest, ColoursChangeOnlyTheirBits) {
  ConsoleAttr = 0x17;
  ConsoleSetForeground(16);  // black, blinking
  EXPECT_EQ(ConsoleAttr, 0x90);
  ConsoleSetBackground(14);  // low three bits: 6
  EXPECT_EQ(ConsoleAttr, 0xE0);
  ConsoleBrightOn();
  EXPECT_EQ(ConsoleAttr, 0xE8);
  ConsoleBrightOff();
  EXPECT_EQ(ConsoleAttr, 0xE0);
}

TEST_F(ConsoleTest, ClearAndClearEolUseTheCurrentAttribute) {
  ConsoleWrite("abcdef");
  ConsoleAttr = 0x1F;
  ConsoleGotoXY(3, 1);
  ConsoleClearEol();
  EXPECT_EQ(sim::RowText(1, 1, 4), "ab  ");
  EXPECT_EQ(CellAttr(80, 1), 0x1F);
  EXPECT_EQ(CellAttr(2, 1), 7);
  EXPECT_EQ(ConsoleCursorX(), 3);
  ConsoleSetWindow(1, 1, 80, 24);
  ConsoleAttr = 0x20;
  ConsoleClear();
  EXPECT_EQ(CellAttr(1, 1), 0x20);
  EXPECT_EQ(CellAttr(1, 25), 7);
}

TEST_F(ConsoleTest, InitTakesTheAttributeUnderTheCursorWithoutBlink) {
  ConsoleCells[1] = 0x9E;
  ConsoleInit();
  EXPECT_EQ(ConsoleAttr, 0x1E);
}

// While break checking is on, a break key that waits ends the program with
// 255 at the next write, not only when it is read as a key.
TEST_F(ConsoleTest, WaitingBreakKeyEndsTheProgramAtTheNextWriteWhileBreakCheckIsOn) {
  ASSERT_TRUE(ConsoleBreakCheck);
  sim::KeyboardTypes("\x03");
  EXPECT_EQ(sim::EndCode([] { ConsoleWrite("x"); }), run::ExitTimeLimit);
}

}  // namespace
