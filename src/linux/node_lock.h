// The node locks of doors started for each connection: node N is the file
// node-N.lock in one directory (the service's runtime directory, which
// systemd makes for the unit and names in $RUNTIME_DIRECTORY), held with
// flock(2) on a descriptor kept open for the rest of the run. The kernel
// lets go of the lock when the last descriptor of it is closed: when the
// door ends, however it ends (SIGKILL and a crash included), so a node is
// never left taken by a door that is gone, and no stale file needs
// clearing. The descriptor survives the exec of a command the caller is
// handed on to, so the node stays the caller's while the command serves
// it.
//
// A lock file the directory no longer holds (removed after it was opened)
// is let go and made anew: a lock on a name nobody can open guards
// nothing.
#pragma once

#include <string>
#include <vector>

namespace door {

class NodeLocks {
 public:
  enum class Outcome { Taken, Busy, Fault };

  // directory: where the lock files are; empty when there is none (every
  // Take is then a fault that says so).
  explicit NodeLocks(std::string directory);
  ~NodeLocks();
  NodeLocks(const NodeLocks&) = delete;
  NodeLocks& operator=(const NodeLocks&) = delete;

  // The directory $RUNTIME_DIRECTORY names (its first, when it names
  // several); empty when it is not set.
  static std::string RuntimeDirectory();

  // Takes node's lock and holds it until this object goes (or the process
  // does); Busy when another holds it; Fault with the reason otherwise.
  Outcome Take(int node, std::string& fault);

 private:
  std::string directory_;
  std::vector<int> held_;
};

}  // namespace door
