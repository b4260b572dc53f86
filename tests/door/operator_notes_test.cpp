// The sysop's messages: held until taken, CP437 shown as UTF-8 with no
// control byte let through.
#include "door/operator_notes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/call_log.h"

namespace {

TEST(OperatorNotesTest, NotesAreHeldInOrderUntilTaken) {
  door::ResetOperatorNotes();
  door::NoteForOperator("one");
  door::NoteForOperator("two");
  EXPECT_EQ(door::TakeOperatorNotes(), "wardex: one\nwardex: two\n");
  EXPECT_EQ(door::TakeOperatorNotes(), "");
}

// stderr is the journal: each note goes out as it comes, its priority
// before it and no program name; nothing is held. A set-up warning is
// written once there, not again as a log line (the journal has those too).
TEST(OperatorNotesTest, TheJournalGetsEachNoteAtOnceWithItsPriority) {
  door::ResetOperatorNotes();
  std::vector<std::string> written;
  door::WriteNotesToJournal([&](std::string_view line) { written.emplace_back(line); });
  const door::LogSink sink = door::CallLogSink;
  door::CallLogSink = door::LogSink::Memory;
  door::NoteForOperator("gone");
  door::NoteForOperator("odd", door::NoteWarning);
  door::WarnOperator("set up so");
  door::CallLogSink = sink;
  door::WriteNotesToJournal(nullptr);
  EXPECT_EQ(written,
            (std::vector<std::string>{"<3>gone\n", "<4>odd\n", "<4>warning: set up so\n"}));
  EXPECT_EQ(door::TakeOperatorNotes(), "");
  EXPECT_TRUE(door::TakeLoggedLines().empty());
  door::NoteForOperator("held", door::NoteWarning);
  EXPECT_EQ(door::TakeOperatorNotes(), "wardex: held\n");
}

// A name from WARDEX.CFG cannot end a log line or forge another one.
TEST(OperatorNotesTest, ReportTextEscapesControlBytesAndShowsCp437AsUtf8) {
  EXPECT_EQ(door::ReportText("iNV\x92LiD"), "iNV\u00c6LiD");
  EXPECT_EQ(door::ReportText(std::string("a\r\nb\0\x1b\x7f", 7)), "a\\x0D\\x0Ab\\x00\\x1B\\x7F");
  EXPECT_EQ(door::ReportText("\xdb\xb0"), "\u2588\u2591");
}

}  // namespace
