// The program's entry and its end.
#pragma once

#include <string>
#include <vector>

#include "door/options.h"

namespace door {

// Runs the whole door on the installed platform: start-up, dialogue, end of
// run. Returns the exit code after the exit handlers have run. The options
// are the command line's, read once by the caller.
int RunDoor(const DoorOptions& options);
// The same from the program's arguments, without the program's name.
int RunDoor(const std::vector<std::string>& args);

// Puts every module back into its state at program start.
void ResetProgramState();

}  // namespace door
