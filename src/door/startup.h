// The program's entry and its end.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "door/door32.h"

namespace door {

// The command line as the operating system gave it, words joined by blanks.
extern std::string CommandLine;

// The arguments themselves, for the options.
extern std::vector<std::string> CommandArgs;

// Reads the options and the words of CommandArgs, opens the line they
// choose; sets CommPort and LocalMode, or ends the program on the error
// screen.
void ReadCommandLine();
// Caps DoorConfig.TimeLimit at the minutes a drop file leaves the caller.
void ApplyMinutesLeft();
void ResetCommandLineState();

// False when the console has no keyboard (stdin is no terminal): with no
// carrier on the line either, nobody could answer the door. Set by main
// from the console it installs; left as it is by the reset.
extern bool ConsoleHasKeyboard;

// The drop file as main read it to place the console, so that the line is
// chosen from the same reading; unset when main read none (it is then read
// by ReadCommandLine). Left as it is by the reset.
extern std::optional<DropFile> DropFileRead;

// Runs the whole door on the installed platform: start-up, dialogue, end of
// run. Returns the exit code after the exit handlers have run. args are the
// program's arguments, without the program's name.
int RunDoor(const std::vector<std::string>& args);

// Puts every module back into its state at program start.
void ResetProgramState();

}  // namespace door
