// Messages for the sysop on stderr: a start-up failure with its detail, a
// door that has nobody to serve, and the log lines when WARDEX_LOG=stderr.
// Written while the door's screen is up they would be drawn over at once,
// so they are held until the program is over; main writes them after the
// terminal has been put back as it was found.
//
// Where stderr is systemd's journal (JOURNAL_STREAM names it) no screen
// draws over it: each note is written as it comes, so that a note about
// the set-up stands at the start of the call, with the priority prefix the
// journal reads ("<3>", sd-daemon(3)) and without the program's name, which
// the journal puts before every line itself.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace door {

// A note's priority, syslog's levels.
inline constexpr int NoteError = 3;
inline constexpr int NoteWarning = 4;
inline constexpr int NoteNotice = 5;
inline constexpr int NoteInfo = 6;

// Holds one message; "wardex: " goes before it and a line end after it.
// For the journal: written at once, "<priority>" before it.
void NoteForOperator(std::string_view message, int priority = NoteError);
// The messages held so far, in order; none are held afterwards. Empty for
// the journal, which has had them.
std::string TakeOperatorNotes();

// The note as stderr gets it: "wardex: MESSAGE\n", or "<4>MESSAGE\n" for
// the journal.
std::string OperatorNoteLine(std::string_view message, int priority = NoteError);

// stderr is the journal: each note goes to the writer (a whole line) as it
// comes. Installed by the platform (main on Linux) when JOURNAL_STREAM names
// stderr; nullptr: held as on a terminal. Left as it is by the reset.
using JournalWriter = std::function<void(std::string_view line)>;
void WriteNotesToJournal(JournalWriter writer);
bool NotesToJournal();

// CP437 text (as WARDEX.CFG and the error screen have it) as UTF-8 for
// stderr and the log. Control bytes come out as \xNN, so no text can end a
// line or forge another one.
std::string ReportText(std::string_view cp437);

void ResetOperatorNotes();

}  // namespace door
