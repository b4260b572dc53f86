#include "run/exit.h"

#include <csignal>

namespace run {

ExitHandler ExitProc = nullptr;

namespace {
volatile std::sig_atomic_t breakPending = 0;
volatile std::sig_atomic_t breakSignal = 0;
bool ending = false;
EndCause lastCause = EndCause::Unstated;
}  // namespace

void EndProgram(int code) {
  throw ProgramEnd{code};
}

void EndProgram(int code, EndCause cause) {
  lastCause = cause;
  throw ProgramEnd{code};
}

EndCause LastEndCause() {
  return lastCause;
}

void RunExitChain() {
  ending = true;
  while (ExitHandler handler = ExitProc) {
    ExitProc = nullptr;
    handler();
  }
}

void RequestBreak(int signal) {
  if (!breakPending) breakSignal = signal;
  breakPending = 1;
}

int BreakSignal() {
  return breakSignal;
}

bool BreakPending() {
  return breakPending != 0;
}

void CheckBreak() {
  if (breakPending && !ending) EndProgram(ExitTimeLimit, EndCause::Break);
}

void ResetExitState() {
  ExitProc = nullptr;
  breakPending = 0;
  breakSignal = 0;
  ending = false;
  lastCause = EndCause::Unstated;
}

}  // namespace run
