// The character set the caller is served in, chosen once at start-up. With
// --charset=auto the door asks the caller's terminal before the first byte
// of the dialogue, by the column-advance test BBSes use:
//
//   a cursor-position request, "é" as UTF-8 (two bytes, one column wide on
//   a UTF-8 terminal, two CP437 characters elsewhere), a second request.
//
// The terminal's two reports say how far the cursor moved: one column is a
// UTF-8 terminal, two (or anything else) a CP437 one; no answer within
// ProbeAnswerMs (a modem, a dumb terminal, a scanner) is CP437. What the
// probe drew is then blanked and the cursor put back where it stood; its
// reports never reach the keys (line_input.h), and keys typed meanwhile are
// kept for the dialogue. In local mode nothing is asked.
#pragma once

#include "door/options.h"

namespace door {

inline constexpr unsigned ProbeAnswerMs = 1500;

// The choice as the call's log lines name it before the probe; nothing in
// local mode. After ReadCommandLine.
void NoteCharsetChoice(CharsetChoice choice);
// Sets the line's charset, asking the terminal first for auto. Before the
// dialogue, with the line's input purged.
void ChooseCharset(CharsetChoice choice);

}  // namespace door
