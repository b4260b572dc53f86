#include "run/exit.h"

#include <atomic>

namespace run {

ExitHandler ExitProc = nullptr;

namespace {
// Set from a signal handler: lock-free atomics, as a handler may touch.
std::atomic<int> breakPending = 0;
std::atomic<int> breakSignal = 0;
std::atomic<const char*> breakSignalName = nullptr;
static_assert(std::atomic<int>::is_always_lock_free &&
              std::atomic<const char*>::is_always_lock_free);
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

void RequestBreak(int signal, const char* name) {
  if (!breakPending) {
    breakSignal = signal;
    breakSignalName = name;
  }
  breakPending = 1;
}

int BreakSignal() {
  return breakSignal;
}

const char* BreakSignalName() {
  return breakSignalName;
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
  breakSignalName = nullptr;
  ending = false;
  lastCause = EndCause::Unstated;
}

}  // namespace run
