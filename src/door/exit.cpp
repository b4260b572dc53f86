#include "door/exit.h"

#include <csignal>

namespace door {

ExitHandler ExitProc = nullptr;

namespace {
volatile std::sig_atomic_t breakPending = 0;
bool ending = false;
}  // namespace

void EndProgram(int code) { throw ProgramEnd{code}; }

void RunExitChain() {
  ending = true;
  while (ExitHandler handler = ExitProc) {
    ExitProc = nullptr;
    handler();
  }
}

void RequestBreak() { breakPending = 1; }

bool BreakPending() { return breakPending != 0; }

void CheckBreak() {
  if (breakPending && !ending) EndProgram(ExitTimeLimit);
}

void ResetExitState() {
  ExitProc = nullptr;
  breakPending = 0;
  ending = false;
}

}  // namespace door
