#include "door/call_log.h"

#include <cstdint>
#include <cstdio>
#include <utility>

#include "door/call_info.h"
#include "door/error_screen.h"
#include "door/operator_notes.h"
#include "run/exit.h"
#include "timing/clock.h"

namespace door {

LogSink CallLogSink = LogSink::Syslog;

namespace {

bool started = false;
bool unlogged = false;
std::uint64_t startUs = 0;
std::vector<std::string> kept;
SystemLogWriter systemLog;
bool dropTold = false;

void Write(int severity, const std::string& line) {
  switch (CallLogSink) {
    case LogSink::Off: return;
    case LogSink::Memory: kept.push_back(line); return;
    case LogSink::Stderr: NoteForOperator(line, severity); return;
    case LogSink::Syslog:
      if (systemLog && !systemLog(severity, line) && !dropTold) {
        dropTold = true;
        NoteForOperator("the system log did not take a log line within 100 ms: it was dropped",
                        NoteWarning);
      }
      return;
  }
}

// The user as a field's text: ';' would end the field, so it is escaped
// as the control bytes are.
std::string UserText(const std::string& user) {
  std::string out;
  for (const char c : ReportText(user)) {
    if (c == ';')
      out += "\\x3B";
    else
      out += c;
  }
  return out;
}

// The fields every line carries: the line, the peer, the node, the user,
// the charset.
std::string CallFields() {
  std::string fields =
      "line " + (CallInfo.Line.empty() ? std::string("none") : ReportText(CallInfo.Line));
  if (!CallInfo.Peer.empty()) fields += "; peer " + ReportText(CallInfo.Peer);
  if (CallInfo.Node >= 0) fields += "; node " + std::to_string(CallInfo.Node);
  if (!CallInfo.User.empty()) fields += "; user " + UserText(CallInfo.User);
  if (!CallInfo.Charset.empty()) fields += "; charset " + CallInfo.Charset;
  return fields;
}

std::string SignalName() {
  if (const char* name = run::BreakSignalName()) return name;
  const int signal = run::BreakSignal();
  return signal > 0 ? "signal " + std::to_string(signal) : "a break";
}

std::string Outcome(int code) {
  switch (code) {
    case run::ExitNormal: return "granted";
    case run::ExitDenied: return "denied";
    case run::ExitError: return "start-up error: " + ErrorLogReport();
    case run::ExitInactivity: return "inactivity";
    default: break;
  }
  switch (run::LastEndCause()) {
    case run::EndCause::TimeLimit: return "time limit";
    case run::EndCause::CarrierLost: return "carrier lost";
    case run::EndCause::CallerGone: return "carrier lost before the dialogue: the caller had gone";
    case run::EndCause::NodesBusy: return "every node busy: the caller told and let go";
    case run::EndCause::Inactivity: return "inactivity";
    case run::EndCause::Break: return "signal " + SignalName();
    case run::EndCause::BreakKey: return "break key";
    case run::EndCause::Unstated: break;
  }
  return "ended with " + std::to_string(code);
}

std::string Seconds(std::uint64_t us) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(us) / 1e6);
  return text;
}

std::string Duration() {
  return Seconds(timing::TheClock().NowMicros() - startUs);
}

}  // namespace

LogSink LogSinkFor(const char* wardexLog) {
  const std::string value = wardexLog != nullptr ? wardexLog : "";
  if (value == "stderr") return LogSink::Stderr;
  if (value == "off") return LogSink::Off;
  return LogSink::Syslog;
}

void LogCallStart() {
  if (started || unlogged) return;
  started = true;
  startUs = timing::TheClock().NowMicros();
  Write(SeverityInfo, "start: " + CallFields());
}

void LogCallEnd(int code, std::uint32_t triesUsed) {
  if (unlogged) return;
  if (!started) LogCallStart();
  // Turned away and failed calls stand out from the ones let in.
  const int severity = code == run::ExitNormal ? SeverityInfo : SeverityNotice;
  Write(severity, "end: " + Outcome(code) + "; " + CallFields() + "; tries " +
                      std::to_string(triesUsed) + "; duration " + Duration());
}

void LeaveCallUnlogged() {
  unlogged = true;
}

void InstallSystemLogWriter(SystemLogWriter writer) {
  systemLog = std::move(writer);
}

void LogWrongTry(std::uint32_t tryNumber, std::uint32_t tries) {
  if (!started) LogCallStart();
  Write(SeverityNotice, "try: wrong; " + CallFields() + "; try " + std::to_string(tryNumber) +
                            " of " + std::to_string(tries));
}

// Once: the journal, where stderr goes under systemd, has the system log's
// lines too.
void WarnOperator(const std::string& warning) {
  NoteForOperator("warning: " + warning, NoteWarning);
  if (CallLogSink != LogSink::Stderr && !NotesToJournal())
    Write(SeverityWarning, "warning: " + warning);
}

void LogHandOnFailure(const std::string& command, const std::string& reason) {
  Write(SeverityError, "hand-on: cannot run " + command + ": " + reason + "; " + CallFields());
}

void LogForwardStart(const std::string& target, const std::string& header) {
  Write(SeverityInfo, "forward: to " + UserText(target) + (header.empty() ? "" : ", " + header) +
                          "; " + CallFields());
}

void LogForwardEnd(const std::string& target, ForwardEndedBy by, std::uint64_t toBbs,
                   std::uint64_t toCaller, std::uint64_t micros) {
  const std::string who = by == ForwardEndedBy::Caller ? "the caller"
                          : by == ForwardEndedBy::Bbs  ? "the BBS"
                                                       : SignalName();
  Write(SeverityInfo, "forward: ended by " + who + "; to " + UserText(target) + "; " +
                          CallFields() + "; bytes " + std::to_string(toBbs) + " to the BBS, " +
                          std::to_string(toCaller) + " to the caller; duration " + Seconds(micros));
}

void LogForwardFailure(const std::string& target, const std::string& reason) {
  Write(SeverityError,
        "forward: cannot reach " + UserText(target) + ": " + reason + "; " + CallFields());
}

std::vector<std::string> TakeLoggedLines() {
  std::vector<std::string> lines;
  lines.swap(kept);
  return lines;
}

void ResetCallLog() {
  dropTold = false;
  started = false;
  unlogged = false;
  startUs = 0;
  kept.clear();
}

}  // namespace door
