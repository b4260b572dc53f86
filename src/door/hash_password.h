// `wardex --hash-password`: the line for a --password-hash file, made from
// a password asked for twice on the terminal without echo, or from one line
// of stdin when stdin is no terminal. It writes no file: the hash line goes
// to stdout, the prompts and any refusal to stderr.
//
// The line is read as the terminal's text, UTF-8, each character taken as
// the CP437 byte the door would see typed; a line that is not UTF-8 is
// taken as CP437 bytes as they stand, as line 1 of WARDEX.CFG is. A
// password no caller could type (empty, over 10 characters, a control
// character) is refused.
#pragma once

#include "screen/console_device.h"

namespace door {

// Returns the exit code: 0 when the line was printed, 1 (the reason on the
// prompt's error stream) when not.
int RunHashPassword(screen::PromptDevice& prompt);

}  // namespace door
