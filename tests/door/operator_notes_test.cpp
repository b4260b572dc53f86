// The sysop's messages: held until taken, CP437 shown as UTF-8 with no
// control byte let through.
#include "door/operator_notes.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(OperatorNotesTest, NotesAreHeldInOrderUntilTaken) {
  door::ResetOperatorNotes();
  door::NoteForOperator("one");
  door::NoteForOperator("two");
  EXPECT_EQ(door::TakeOperatorNotes(), "wardex: one\nwardex: two\n");
  EXPECT_EQ(door::TakeOperatorNotes(), "");
}

// A name from WARDEX.CFG cannot end a log line or forge another one.
TEST(OperatorNotesTest, ReportTextEscapesControlBytesAndShowsCp437AsUtf8) {
  EXPECT_EQ(door::ReportText("iNV\x92LiD"), "iNV\u00c6LiD");
  EXPECT_EQ(door::ReportText(std::string("a\r\nb\0\x1b\x7f", 7)), "a\\x0D\\x0Ab\\x00\\x1B\\x7F");
  EXPECT_EQ(door::ReportText("\xdb\xb0"), "\u2588\u2591");
}

}  // namespace
