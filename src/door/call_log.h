// The door's log for the sysop: one line when it starts, one for each wrong
// try and one when the call ends, with the line, the peer of a socket line,
// the BBS node and user of a drop file, the outcome, the tries used and how
// long the call took. To the system log through the writer the platform
// installs (on Linux the door's own, to /dev/log: facility authpriv, ident
// "wardex"), which never holds the door: a line the logger does not take
// in time is dropped, and the first drop is told on stderr.
// WARDEX_LOG=stderr sends the same lines to stderr (held like every note
// until the terminal is restored), WARDEX_LOG=off turns the log off.
//
// No text the caller typed ever reaches a line: the outcome says whether
// the password was right, never what was typed. The user, from a drop file,
// is the BBS's word for who called: shown as UTF-8, at most 40 characters,
// control bytes and ';' escaped (\xNN), so that no name can end the line
// or pose as another field.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace door {

enum class LogSink { Off, Syslog, Stderr, Memory };

// Chosen once by main from WARDEX_LOG; tests keep their lines in memory.
// Left as it is by the reset, as the installed platform is.
extern LogSink CallLogSink;
LogSink LogSinkFor(const char* wardexLog);

// The system log's severities the lines have.
inline constexpr int SeverityError = 3;
inline constexpr int SeverityWarning = 4;
inline constexpr int SeverityNotice = 5;
inline constexpr int SeverityInfo = 6;

// Writes one line to the system log at a severity; false when the logger
// did not take it and it was dropped. Installed by the platform (main on
// Linux); none installed, the lines go nowhere. Left as it is by the reset.
using SystemLogWriter = std::function<bool(int severity, std::string_view line)>;
void InstallSystemLogWriter(SystemLogWriter writer);

// The start line, once the command line has said which line carries the
// call.
void LogCallStart();
// The end line, from the exit code, the cause of the end and the tries
// the caller finished; the start line first if it has not been written.
void LogCallEnd(int code, std::uint32_t triesUsed);
// A wrong try, the try'th of tries (MaxTries 0: 65,536), so that a watcher
// such as fail2ban counts tries whatever way the call then ends.
void LogWrongTry(std::uint32_t tryNumber, std::uint32_t tries);
// Something the sysop must know of the door's set-up (a password longer
// than its field): a note on stderr and, unless the log is stderr or stderr
// is the journal (which has both), a log line. The text quotes nothing of
// WARDEX.CFG.
void WarnOperator(const std::string& warning);
// The command a caller was to be handed on to could not be run.
void LogHandOnFailure(const std::string& command, const std::string& reason);

// No call is served (a balancer's health check): neither this run's start
// line nor its end line is written.
void LeaveCallUnlogged();

// The forwarder (--forward): the BBS reached (header: what was sent it
// first, "" or "PROXY v2" and the like), the relay's end with the bytes
// each way and its length, or the BBS not reached.
enum class ForwardEndedBy { Caller, Bbs, Break };
void LogForwardStart(const std::string& target, const std::string& header);
void LogForwardEnd(const std::string& target, ForwardEndedBy by, std::uint64_t toBbs,
                   std::uint64_t toCaller, std::uint64_t micros);
void LogForwardFailure(const std::string& target, const std::string& reason);

// The lines the Memory sink has kept; none are kept afterwards.
std::vector<std::string> TakeLoggedLines();

void ResetCallLog();

}  // namespace door
