// The one way out of the program. Whatever ends the door (the normal end,
// the error screen, the ends of a key wait, a break from the operating
// system) calls EndProgram, which unwinds to RunDoor; RunDoor runs the exit
// handler chain, last registered first, and hands the exit code back to
// main or to the test.
#pragma once

namespace run {

enum ExitCode : int {
  ExitNormal = 0,
  ExitError = 1,
  ExitDenied = 2,  // the tries were used up: the BBS must not let the caller in
  ExitInactivity = 250,
  ExitTimeLimit = 255,
};

// Thrown by EndProgram and caught only by RunDoor.
struct ProgramEnd {
  int code;
};

[[noreturn]] void EndProgram(int code);

// Why the program ended, where the code alone does not say it (255 is a
// used-up budget, a lost carrier or a break), for the call's log line.
// CallerGone: the carrier was lost before the dialogue began (a caller who
// hung up while the door started). NodesBusy: every node was taken.
enum class EndCause {
  Unstated,
  TimeLimit,
  CarrierLost,
  Inactivity,
  Break,
  BreakKey,
  CallerGone,
  NodesBusy,
};
[[noreturn]] void EndProgram(int code, EndCause cause);
// The cause of the end under way; Unstated before one.
EndCause LastEndCause();

// The exit handler chain. Registering a handler means saving the current
// ExitProc and putting one's own in its place; the handler, when it runs,
// puts the saved one back so that the chain goes on with it.
using ExitHandler = void (*)();
extern ExitHandler ExitProc;

// Runs ExitProc until the chain is empty.
void RunExitChain();

// A break signalled by the operating system (SIGINT, SIGTERM, SIGHUP).
// RequestBreak is safe to call from a signal handler; CheckBreak ends the
// program with ExitTimeLimit when a break is pending. Every wait of the
// platform layer calls CheckBreak when it wakes.
// The signal's number and name ("SIGTERM", a string that outlives the
// program's run) are kept for the log (0 and nullptr: not said).
void RequestBreak(int signal = 0, const char* name = nullptr);
bool BreakPending();
int BreakSignal();
const char* BreakSignalName();
void CheckBreak();

void ResetExitState();

}  // namespace run
