// The node number of a standalone door: one that a socket unit (or inetd)
// starts for each connection, with no BBS to give it a node. With
// --nodes=N it takes the lowest number from 1 to N that no other door of
// the same set-up holds, by a lock the platform keeps for the rest of the
// run (on Linux a file lock in the service's runtime directory, which the
// kernel lets go of when the process ends, however it ends). A drop file's
// node wins: a door whose BBS gave it one takes none.
//
// When every node is taken the caller is told so in one line, the log
// says so, and the door ends (255, a call that ended: the unit's limit,
// not a fault of the set-up). A lock that cannot be made at all (no
// runtime directory, one the door cannot write) is a fault of the set-up:
// the error screen, 1.
#pragma once

#include <functional>
#include <string>

namespace door {

// What taking one node's lock came to.
struct NodeLockResult {
  enum class Outcome { Taken, Busy, Fault };
  Outcome outcome = Outcome::Fault;
  std::string fault;  // for a Fault: what failed, where (no caller's text in it)
};

// Takes node's lock and keeps it for the rest of the run, or says it is
// another door's. Installed by the platform (main on Linux); none
// installed, every node is a fault. Left as it is by the reset.
using NodeLocker = std::function<NodeLockResult(int node)>;
void InstallNodeLocker(NodeLocker locker);

// What the caller is told when every node is taken.
inline constexpr char NodesBusyText[] =
    "\r\nEvery node is busy just now. Please call again later.\r\n";

// The highest node number --nodes takes.
inline constexpr int NodesMax = 999;

// With nodes > 0 and no node from a drop file: the lowest free node made
// the call's node, or the caller told that every one is busy and the
// program ended. Called once the line is open, before the call's first
// log line.
void ClaimNode(int nodes);

}  // namespace door
