// The note for a terminal too small for the door's 80x25 screen.
#include <gtest/gtest.h>

#include <string>

#include "terminal/terminal_frame.h"

namespace {

// The note is empty once both sizes are met, and a larger terminal is no reason for one.
TEST(SmallTerminalNoteTest, SmallTerminalNoteNamesRow25) {
  EXPECT_EQ(terminal::SmallTerminalNote(80, 25), "");
  EXPECT_EQ(terminal::SmallTerminalNote(132, 50), "");
  const std::string rows = terminal::SmallTerminalNote(80, 24);
  EXPECT_NE(rows.find("the terminal is 80x24"), std::string::npos) << rows;
  EXPECT_NE(rows.find("row 25, the status bar"), std::string::npos) << rows;
  EXPECT_NE(rows.find("needs a 25-row terminal"), std::string::npos) << rows;
  // Only the side that is too short is named: 80x24 says nothing of columns, while 79x25 does.
  EXPECT_EQ(rows.find("80 columns"), std::string::npos) << rows;
  EXPECT_NE(terminal::SmallTerminalNote(79, 25).find("80 columns"), std::string::npos);
}

}  // namespace
