// The command line of a run: the options, read once, and the plain form
// (one word, the COM port 1-4) with its rules and error screens. The line
// the options choose is opened here; a drop file gives the caller's minutes,
// the node and the user, and the line when no option names one.
#pragma once

#include <optional>
#include <string>

#include "door/drop_file.h"
#include "door/options.h"

namespace door {

// Opens the line the options choose; sets CommPort and LocalMode, or ends
// the program on the error screen.
void ReadCommandLine(const DoorOptions& options);
// The command line's own rules alone (the options, the port), as
// ReadCommandLine applies them, for the configuration check: no line is
// opened.
void CheckCommandLineWords(const DoorOptions& options);
// Caps DoorConfig.TimeLimit at the minutes a drop file leaves the caller.
void ApplyMinutesLeft();
// The caller's line was opened and had no carrier: the caller hung up
// while the door started.
bool CallerGoneAtStart();
void ResetCommandLineState();

// False when the console has no keyboard (stdin is no terminal): with no
// carrier on the line either, nobody could answer the door. Set by main
// from the console it installs; left as it is by the reset.
extern bool ConsoleHasKeyboard;

// The drop file as main read it to place the console, so that the line is
// chosen from the same reading; unset when main read none (it is then read
// by ReadCommandLine). Left as it is by the reset.
extern std::optional<DropFile> DropFileRead;

// Changes to -C DIR, when given: empty when done (or none was given), else
// what is wrong, for the error screen.
std::string EnterDirectory(const DoorOptions& options);
// What main's EnterDirectory answered, before anything was read: unset when
// main made none (ReadCommandLine then enters the directory itself). Left
// as it is by the reset.
extern std::optional<std::string> DirectoryEntered;

}  // namespace door
