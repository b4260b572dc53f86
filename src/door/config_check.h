// wardex --check: the door's set-up looked at as a call would read it, and
// no call served. WARDEX.CFG and the screens it names, the drop file
// --dropfile names and the command after "--" are read in the current
// directory (after -C); no line is opened, no screen drawn, no terminal
// touched. The password is never shown.
//
// The check is a list of checks, each adding what it found: facts (the
// tries, the minutes, each screen's size and time on the line), warnings
// (what the door takes but will surprise the sysop) or a fault (what would
// end a call with exit code 1, and a password longer than its field), which
// stops the list. A fault is reported as the door's stderr reports it.
#pragma once

#include <string>

#include "door/options.h"

namespace door {

// The report for stdout: "ok", the facts and the warnings; or the fault.
// Returns the exit code: 0 with no fault (warnings or not), 1 with one.
int RunConfigCheck(const DoorOptions& options, std::string& report);

}  // namespace door
