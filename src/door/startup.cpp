#include "door/startup.h"

#include "door/call_info.h"
#include "door/call_log.h"
#include "door/charset_probe.h"
#include "door/command_line.h"
#include "door/config.h"
#include "door/dialogue.h"
#include "door/error_screen.h"
#include "door/node_claim.h"
#include "door/operator_notes.h"
#include "door/password.h"
#include "door/status_bar.h"
#include "input/keys.h"
#include "line/fossil.h"
#include "run/exit.h"
#include "screen/ansi.h"
#include "screen/console.h"
#include "sides/output.h"
#include "text/file_reader.h"
#include "timing/ticks.h"
#include "timing/timeslice.h"

namespace door {

bool ConsoleHasKeyboard = true;

namespace {

// No caller on the line and no one at the console: waiting for a key would
// hold the node for the whole inactivity limit for nothing.
// A line opened without a carrier is a caller who hung up while the door
// started: a carrier lost, not a door that is not set up.
void CheckSomeoneCanAnswer() {
  if (!line::LocalMode || ConsoleHasKeyboard) return;
  if (CallerGoneAtStart()) run::EndProgram(run::ExitTimeLimit, run::EndCause::CallerGone);
  std::string where = CallInfo.Line.empty() ? "the line" : CallInfo.Line;
  EndWithoutErrorScreen("no carrier on " + where + " and no terminal on stdin: nobody can answer");
}

void StartUp(const DoorOptions& options) {
  screen::ConsoleInit();
  timing::DetectMultitasker();
  timing::InstallTickHook();
  screen::ConsoleBreakCheck = false;
  ReadCommandLine(options);
  ClaimNode(options.nodes);
  NoteCharsetChoice(options.charset);
  LogCallStart();
  CheckSomeoneCanAnswer();
  LoadConfig();
  // With a hash file line 1 is not used; otherwise the door goes on as
  // configured, and the sysop is told why callers who know the password may
  // be turned away.
  if (options.passwordHash)
    LoadPasswordHash(*options.passwordHash);
  else if (PasswordCut())
    WarnOperator(std::string(PasswordCutText()));
  ApplyMinutesLeft();
  if (!line::LocalMode) {
    line::PurgeOutput(line::CommPort);
    line::PurgeInput(line::CommPort);
  }
  screen::ConsoleSetWindow(1, 1, 80, 24);
  DrawStatusBar();
  // The operator sees the bar while the caller's terminal is asked.
  ChooseCharset(options.charset);
  if (!line::LocalMode && !line::CarrierDetect(line::CommPort))
    run::EndProgram(run::ExitTimeLimit, run::EndCause::CallerGone);
}

void EndOfRun() {
  screen::ConsoleSetWindow(1, 1, 80, 25);
  sides::SendClearScreen(line::CommPort);
  if (!line::LocalMode) {
    // The clear goes out before the door lets go of the line: purging the
    // transmit side here would throw it away on a slow line and leave the
    // caller looking at the last screen. What the caller typed is dropped.
    sides::DrainOutput(line::CommPort);
    line::PurgeInput(line::CommPort);
  }
}

}  // namespace

int RunDoor(const std::vector<std::string>& args) {
  return RunDoor(ParseOptions(args));
}

int RunDoor(const DoorOptions& options) {
  ResetProgramState();
  int code = run::ExitNormal;
  try {
    StartUp(options);
    // A caller turned away ends with its own code: a hang-up that did not
    // drop the line (a modem that keeps the carrier, a bridged line without
    // DTR) must not look to the BBS like a caller let in.
    const bool granted = RunPasswordDialogue();
    EndOfRun();
    if (!granted) code = run::ExitDenied;
  } catch (const run::ProgramEnd& end) {
    code = end.code;
  }
  run::RunExitChain();
  WipeConfigSecrets();
  WipePasswordHash();
  LogCallEnd(code, TriesUsed);
  return code;
}

void ResetProgramState() {
  run::ResetExitState();
  timing::ResetTickState();
  timing::ResetTimesliceState();
  line::ResetLineState();
  input::ResetKeysState();
  screen::ResetAnsiState();
  ResetConfigState();
  ResetPasswordState();
  ResetErrorState();
  ResetDialogueState();
  ResetCallInfo();
  ResetCommandLineState();
  ResetOperatorNotes();
  ResetCallLog();
  text::ResetFileState();
}

}  // namespace door
