#include "door/node_claim.h"

#include <string>
#include <string_view>

#include "door/call_info.h"
#include "door/error_screen.h"
#include "line/fossil.h"
#include "run/exit.h"
#include "sides/hangup.h"
#include "sides/output.h"

namespace door {

namespace {
NodeLocker locker;
}

void InstallNodeLocker(NodeLocker nodeLocker) {
  locker = std::move(nodeLocker);
}

void ClaimNode(int nodes) {
  if (nodes <= 0 || CallInfo.Node >= 0) return;
  for (int node = 1; node <= nodes; ++node) {
    const NodeLockResult result =
        locker ? locker(node)
               : NodeLockResult{NodeLockResult::Outcome::Fault, "no node locks on this platform"};
    switch (result.outcome) {
      case NodeLockResult::Outcome::Taken: CallInfo.Node = node; return;
      case NodeLockResult::Outcome::Busy: continue;
      case NodeLockResult::Outcome::Fault:
        SetErrorMessage("Cannot take a node: " + result.fault);
        ShowErrorScreen();
    }
  }
  // The line goes out before the door lets go of the caller.
  if (!line::LocalMode) {
    sides::SendBytes(line::CommPort, NodesBusyText);
    sides::DrainOutput(line::CommPort);
    sides::DropLine(line::CommPort);
  }
  run::EndProgram(run::ExitTimeLimit, run::EndCause::NodesBusy);
}

}  // namespace door
