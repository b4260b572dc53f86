// The door's log for the sysop: one line when it starts and one when the
// call ends, with the line, the peer of a socket line, the BBS node, the
// outcome, the tries used and how long the call took. Through syslog(3),
// facility LOG_AUTHPRIV, ident "wardex"; WARDEX_LOG=stderr sends the same
// lines to stderr (held like every note until the terminal is restored),
// WARDEX_LOG=off turns the log off.
//
// No text the caller typed ever reaches a line: the outcome says whether
// the password was right, never what was typed.
#pragma once

#include <string>
#include <vector>

namespace door {

enum class LogSink { Off, Syslog, Stderr, Memory };

// Chosen once by main from WARDEX_LOG; tests keep their lines in memory.
// Left as it is by the reset, as the installed platform is.
extern LogSink CallLogSink;
LogSink LogSinkFor(const char* wardexLog);

// The start line, once the command line has said which line carries the
// call.
void LogCallStart();
// The end line, from the exit code and the cause of the end; the start
// line first if it has not been written.
void LogCallEnd(int code);

// The lines the Memory sink has kept; none are kept afterwards.
std::vector<std::string> TakeLoggedLines();

void ResetCallLog();

}  // namespace door
