// What the door knows of the call it serves, for the call's log lines: the
// line that carries it, the peer at its other end, the BBS node and the
// user a drop file names. Filled at
// start-up by the command line and from the line once it is open; read
// when the log lines are written.
#pragma once

#include <string>

namespace door {

struct CallInfoRecord {
  std::string Line;  // the line in words: "COM2 /dev/ttyS1", "fd 3 (tcp socket)", ...
  std::string Peer;  // a socket line's peer address ("192.0.2.7:40112"); else empty
  int Node = -1;     // the BBS node from a drop file; -1 when none was given
  std::string User;  // the user a drop file names, CP437; empty when none
};

extern CallInfoRecord CallInfo;

void ResetCallInfo();

}  // namespace door
