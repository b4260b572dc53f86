// Row 25: banner, ANSI tag, "Local" and the time left, written straight into the cells.
#include "door/status_bar.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "door/config.h"
#include "line/fossil.h"
#include "screen/console.h"
#include "sim/sim_pc.h"

namespace {

using screen::CellAttr;
using screen::CellChar;

constexpr std::uint8_t Field = 0x19;  // light blue on blue

class StatusBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::Reset();
    // What the screen held before the door started.
    for (int c = 1; c <= 80; ++c) {
      // The row offset is 24 full rows of 80 cells, and a cell is two bytes, character then
      // attribute: column 1 of row 25 starts at byte 3840.
      screen::ConsoleCells[((24 * 80) + c - 1) * 2] = 'x';
      screen::ConsoleCells[((24 * 80) + c - 1) * 2 + 1] = 0x07;
    }
    screen::ConsoleInit();
    // The window leaves out row 25. The cursor and colour set next are arbitrary but distinctive,
    // so a draw that goes through the console's own state shows up.
    screen::ConsoleSetWindow(1, 1, 80, 24);
    screen::ConsoleGotoXY(3, 4);
    screen::ConsoleAttr = 0x2E;
  }
  void Draw(std::uint16_t timeLimit, bool local) {
    door::DoorConfig.TimeLimit = timeLimit;
    line::LocalMode = local;
    door::DrawStatusBar();
  }
  static void ExpectAttr(int from, int to, std::uint8_t attr) {
    for (int c = from; c <= to; ++c) EXPECT_EQ(CellAttr(c, 25), attr) << "column " << c;
  }
};

TEST_F(StatusBarTest, FieldsAndColours) {
  Draw(65535, false);
  const std::string banner(door::StatusBanner);
  // One leading blank plus 53 characters fills columns 1-54; the padding below counts on this
  // limit.
  EXPECT_LE(banner.size(), 53u);
  EXPECT_NE(banner.find("WARDEX"), std::string::npos);
  EXPECT_EQ(sim::RowText(25, 1, 54), " " + banner + std::string(53 - banner.size(), ' '));
  ExpectAttr(1, 54, 0x1F);
  // For a caller on the line, columns 62-66 stay blank where local mode puts its word.
  EXPECT_EQ(sim::RowText(25, 55, 66), "\xB3 ANSi      ");
  ExpectAttr(55, 80, Field);
  // The longest time fills columns 68-79, so the old x survives at 67 and 80, though recoloured.
  EXPECT_EQ(sim::RowText(25, 67, 80), "xTL=65535 minx");

  // Nothing moved on the console and nothing went to the line.
  EXPECT_EQ(screen::ConsoleCursorX(), 3);
  EXPECT_EQ(screen::ConsoleCursorY(), 4);
  EXPECT_EQ(screen::ConsoleAttr, 0x2E);
  EXPECT_TRUE(sim::pc.calls.empty());
}

TEST_F(StatusBarTest, ShortTimeLeavesOldCharactersInTheBarColours) {
  Draw(5, true);
  // "TL=5 min" ends at column 75, so 76-80 keep their old x.
  EXPECT_EQ(sim::RowText(25, 62, 80), "LocalxTL=5 minxxxxx");
  ExpectAttr(55, 80, Field);
}

TEST_F(StatusBarTest, PutTextAtWritesWholeOrNothing) {
  struct Case {
    std::uint16_t x, y;
    std::string text;
    bool written;
  };
  const Case cases[] = {
      {68, 25, std::string(13, 'w'), true},   // fills 68-80
      {68, 25, std::string(14, 'w'), false},  // would pass column 80
      {0, 25, "w", false},
      {81, 25, "w", false},
      {1, 0, "w", false},
      {1, 26, "w", false},
      {1, 25, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " length " << c.text.size());
    // Run again for each case, so text written by an earlier one can't affect the comparison.
    SetUp();
    const auto before = screen::ConsoleCells;
    const int shows = sim::pc.shows;
    door::PutTextAt(c.x, c.y, c.text, 4, 14);
    if (c.written) {
      EXPECT_EQ(sim::RowText(c.y, c.x, 80), c.text);
      // Background 4 in the high nibble and foreground 14 in the low one give 0x4E.
      ExpectAttr(c.x, 80, 0x4E);
      EXPECT_EQ(sim::pc.shows, shows + 1);  // shows at once
    } else {
      // Comparing all the cells also catches a cut-off write or one that wraps to another row.
      EXPECT_EQ(screen::ConsoleCells, before);
    }
  }
}

}  // namespace
