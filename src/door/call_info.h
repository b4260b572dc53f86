// What the door knows of the call it serves, for the call's log lines: the
// line that carries it, the peer at its other end, the BBS node and the
// user a drop file names, the character set the caller is served in.
// Filled at start-up by the command line and from the line once it is
// open; read when the log lines are written.
#pragma once

#include <string>

#include "line/caller_address.h"

namespace door {

struct CallInfoRecord {
  std::string Line;  // the line in words: "COM2 /dev/ttyS1", "fd 3 (tcp socket)", ...
  std::string Peer;  // a socket line's peer address ("192.0.2.7:40112"); else empty
  int Node = -1;     // the BBS node from a drop file; -1 when none was given
  std::string User;  // the user a drop file names, CP437; empty when none
  // What the caller's terminal is sent: "cp437", "utf8", "auto" until the
  // probe has chosen, then "utf8 (auto: answered)" and the like; empty in
  // local mode, where nothing is sent.
  std::string Charset;
  // The caller's connection, both ends, for what the caller is handed on
  // to (a command's environment, a PROXY header); unknown on other lines.
  line::CallerAddress Address;
};

extern CallInfoRecord CallInfo;

void ResetCallInfo();

}  // namespace door
