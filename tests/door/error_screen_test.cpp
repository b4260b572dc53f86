// The error screen: its backdrop, where the message lands, the order of its
// steps and how the program ends.
#include "door/error_screen.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "run/exit.h"
#include "screen/console.h"
#include "sim/sim_pc.h"
#include "text/text.h"

namespace {

constexpr std::size_t CellsOffset = 6;

std::uint8_t BackdropChar(int column, int row) {
  return door::ErrorBackdrop[CellsOffset + ((row - 1) * 80 + (column - 1)) * 2];
}
std::uint8_t BackdropAttr(int column, int row) {
  return door::ErrorBackdrop[CellsOffset + ((row - 1) * 80 + (column - 1)) * 2 + 1];
}

// Shows the message the way start-up does, and returns the exit code.
int ShowError(std::string_view message) {
  door::PendingErrorText = message;
  try {
    door::ShowErrorScreen();
  } catch (const run::ProgramEnd& end) {
    return end.code;
  }
  return -1;
}

TEST(ErrorBackdropTest, HeaderAndSize) {
  ASSERT_EQ(door::ErrorBackdrop.size(), 16006u);
  const std::uint8_t header[6] = {80, 0, 100, 0, 0x80, 0x3E};  // 80, 100, 16000
  for (int i = 0; i < 6; ++i) EXPECT_EQ(door::ErrorBackdrop[i], header[i]) << "byte " << i;
}

TEST(ErrorBackdropTest, FixedLayout) {
  ASSERT_NE(BackdropChar(9, 3), ' ');  // the recording below looks for the word here
  auto blankRow = [](int row, std::uint8_t attr) {
    for (int c = 1; c <= 80; ++c) {
      if (BackdropChar(c, row) != ' ' || BackdropAttr(c, row) != attr) return false;
    }
    return true;
  };
  for (int row : {1, 2, 11, 12, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25}) {
    EXPECT_TRUE(blankRow(row, 15)) << "row " << row;
  }
  for (int row = 26; row <= 100; ++row) EXPECT_TRUE(blankRow(row, 15)) << "row " << row;

  // The word: block and shade characters; its blanks are white on black or,
  // inside the shapes, on light grey.
  const std::set<std::uint8_t> blocks = {' ', 176, 177, 178, 219, 220, 223, 254};
  for (int row = 3; row <= 10; ++row) {
    int drawn = 0;
    for (int c = 1; c <= 80; ++c) {
      const std::uint8_t ch = BackdropChar(c, row);
      const std::uint8_t attr = BackdropAttr(c, row);
      EXPECT_TRUE(blocks.count(ch)) << "column " << c << ", row " << row;
      if (ch == ' ' && attr != 15) {
        EXPECT_EQ(attr & 0x70, 0x70) << "column " << c << ", row " << row;
      }
      if (ch != ' ' || attr != 15) ++drawn;
    }
    EXPECT_GT(drawn, 10) << "row " << row;
  }

  // The rules: a middle dot and a hyphen at each end, line characters between.
  for (int row : {13, 15}) {
    EXPECT_EQ(BackdropChar(1, row), 250);
    EXPECT_EQ(BackdropChar(2, row), '-');
    for (int c = 3; c <= 78; ++c) EXPECT_EQ(BackdropChar(c, row), 196) << "column " << c;
    EXPECT_EQ(BackdropChar(79, row), '-');
    EXPECT_EQ(BackdropChar(80, row), 250);
  }
  for (int c = 1; c <= 80; ++c) EXPECT_EQ(BackdropChar(c, 14), ' ');
}

TEST(ErrorScreenTest, MessageIsCentredOnRow14InDarkGrey) {
  struct Case {
    std::string message;
    std::string shown;  // the message without its outer blanks
    int firstColumn, lastColumn;
  };
  const std::string invalidConfig = "iNV\x92LiD C0NFiGFiLE - WARDEX.CFG";
  const std::string parameters = "Invalid number of commandline parameters!";
  const Case cases[] = {
      {invalidConfig, invalidConfig, 25, 55},
      {parameters, parameters, 20, 60},
      {"  thirty characters, even length  ", "thirty characters, even length", 26, 55},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    sim::Reset();
    EXPECT_EQ(ShowError(c.message), run::ExitError);
    EXPECT_EQ(sim::RowText(14, c.firstColumn, c.lastColumn), c.shown);
    EXPECT_EQ(sim::RowText(14, 1, c.firstColumn - 1), std::string(c.firstColumn - 1, ' '));
    EXPECT_EQ(sim::RowText(14, c.lastColumn + 1, 80), std::string(80 - c.lastColumn, ' '));
    // The message and its blanks in dark grey on the console's black.
    for (int col = 1; col <= 79; ++col) EXPECT_EQ(screen::CellAttr(col, 14), 0x08) << col;
    // The rules around it are untouched.
    EXPECT_EQ(screen::CellChar(1, 13), 250);
    EXPECT_EQ(sim::RowText(15), sim::RowText(13));
  }
}

// Row 14 holds what fits between the rules: a path too long for it loses
// its start, its end kept; what still does not fit is cut; stderr and the
// log have the message whole.
TEST(ErrorScreenTest, ATooLongMessageIsFittedToRow14AndGivenWholeOnStderr) {
  const std::string deep = "/home/bbs/" + std::string(60, 'n') + "/door32.sys";
  struct Case {
    std::string message, line;
  };
  const Case cases[] = {
      {std::string(78, 'x'), std::string(78, 'x')},
      {"  " + std::string(78, 'x') + "  ", std::string(78, 'x')},
      {"Drop file " + deep + ": line 2 (line handle) is not a number",
       "Drop file .../door32.sys: line 2 (line handle) is not a number"},
      {"File not found - /" + std::string(70, 'P') + "/INTRO.ANS",
       "File not found - .../INTRO.ANS"},
      // No path: the end is cut.
      {std::string(50, 'w') + " " + std::string(50, 'v'),
       std::string(50, 'w') + " " + std::string(24, 'v') + "..."},
      // The path shortened as far as it goes, and still too long.
      {"Drop file /" + std::string(10, 'a') + "/" + std::string(20, 'b') +
           ".sys: " + std::string(90, 'z'),
       "Drop file .../" + std::string(20, 'b') + ".sys: " + std::string(35, 'z') + "..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(door::ErrorScreenLine(c.message), c.line);
    EXPECT_LE(door::ErrorScreenLine(c.message).size(), door::ErrorLineMax);
  }

  // On the screen, a path of any length, as the drop file's messages give it.
  const std::string message =
      "Drop file /srv/" + std::string(300, 'd') + "/node1/DOOR.SYS: line 4 (node) is not a number";
  sim::Reset();
  door::SetErrorMessage(message);
  try {
    door::ShowErrorScreen();
  } catch (const run::ProgramEnd& end) {
    EXPECT_EQ(end.code, run::ExitError);
  }
  const std::string line = "Drop file .../node1/DOOR.SYS: line 4 (node) is not a number";
  EXPECT_EQ(sim::RowText(14), text::PadText(text::CenterText(line), 80).Str());
  EXPECT_EQ(sim::RowText(15), sim::RowText(13)) << "the rule below stays whole";
  EXPECT_EQ(screen::ConsoleCursorY(), 18);
  EXPECT_EQ(door::ErrorReport(), message);
  EXPECT_EQ(door::PendingErrorText.size(), 255u) << "the screen's text keeps its limit";
}

TEST(ErrorScreenTest, ShowsTheBackdropAndKeepsTheConsolesBackground) {
  sim::Reset();
  screen::ConsoleCells[1] = 0x1E;  // yellow on blue under the cursor at start
  screen::ConsoleInit();
  ShowError("oops");
  for (int row : {1, 3, 5, 8, 10, 13, 25}) {
    for (int c = 1; c <= 80; ++c) {
      ASSERT_EQ(screen::CellChar(c, row), BackdropChar(c, row)) << c << ", " << row;
      ASSERT_EQ(screen::CellAttr(c, row), BackdropAttr(c, row)) << c << ", " << row;
    }
  }
  EXPECT_EQ(sim::RowText(14, 39, 42), "oops");
  EXPECT_EQ(screen::CellAttr(39, 14), 0x18);  // dark grey on the blue it started with
  EXPECT_EQ(screen::CellAttr(1, 14), 0x18);
}

// Records what the local screen showed at each step, with the virtual time.
class RecordingConsole : public screen::ConsoleDevice {
 public:
  struct Shown {
    std::uint64_t us;
    bool cursorVisible;
    int column, row;
    bool backdropUp;  // the word is on the screen
  };
  std::vector<Shown> shown;

  void Show(const screen::ConsoleView& v) override {
    const std::uint8_t* cell = v.cells + ((3 - 1) * 80 + (9 - 1)) * 2;  // column 9, row 3
    shown.push_back({sim::pc.now, v.cursorVisible, v.cursorColumn, v.cursorRow,
                     cell[0] == BackdropChar(9, 3) && cell[1] == BackdropAttr(9, 3)});
  }
  void Bell() override {}
  bool KeyWaiting() override { return false; }
  std::uint8_t ReadKey() override { return 0; }
};

TEST(ErrorScreenTest, StepsRunInOrderAndTheLineIsNeverTouched) {
  sim::Reset();
  RecordingConsole console;
  screen::InstallConsoleDevice(&console);
  EXPECT_EQ(sim::Run({}), run::ExitError);

  // 500 ms with the cursor hidden, then the screen, then 2000 ms to read it.
  ASSERT_EQ(sim::pc.delays.size(), 2u);
  EXPECT_EQ(sim::pc.delays[0], std::make_pair(std::uint64_t{0}, 500u));
  EXPECT_EQ(sim::pc.delays[1], std::make_pair(std::uint64_t{500000}, 2000u));
  // The cursor is hidden first and stays hidden until the very end; the
  // backdrop comes after the first delay; the cursor waits at (1, 18).
  ASSERT_GE(console.shown.size(), 3u);
  EXPECT_EQ(console.shown.front().us, 0u);
  for (std::size_t i = 0; i + 1 < console.shown.size(); ++i) {
    const auto& s = console.shown[i];
    EXPECT_FALSE(s.cursorVisible) << "show " << i;
    if (s.us < 500000) {
      EXPECT_FALSE(s.backdropUp) << "show " << i;
    }
  }
  const auto& waiting = console.shown[console.shown.size() - 2];
  EXPECT_EQ(waiting.us, 500000u);
  EXPECT_EQ(waiting.column, 1);
  EXPECT_EQ(waiting.row, 18);
  const auto& last = console.shown.back();
  EXPECT_EQ(last.us, 2500000u);
  EXPECT_TRUE(last.cursorVisible);
  EXPECT_TRUE(last.backdropUp);
  EXPECT_EQ(last.column, 1);
  EXPECT_EQ(last.row, 18);
  EXPECT_EQ(screen::ConsoleCursorShape(), screen::CursorNormal);

  EXPECT_TRUE(sim::pc.calls.empty());
  EXPECT_TRUE(sim::pc.sent.empty());
}

}  // namespace
