// Messages for the sysop on stderr: a start-up failure with its detail, a
// door that has nobody to serve, and the log lines when WARDEX_LOG=stderr.
// Written while the door's screen is up they would be drawn over at once,
// so they are held until the program is over; main writes them after the
// terminal has been put back as it was found.
#pragma once

#include <string>
#include <string_view>

namespace door {

// Holds one message; "wardex: " goes before it and a line end after it.
void NoteForOperator(std::string_view message);
// The messages held so far, in order; none are held afterwards.
std::string TakeOperatorNotes();

// CP437 text (as WARDEX.CFG and the error screen have it) as UTF-8 for
// stderr and the log. Control bytes come out as \xNN, so no text can end a
// line or forge another one.
std::string ReportText(std::string_view cp437);

void ResetOperatorNotes();

}  // namespace door
