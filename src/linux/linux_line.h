// The caller's line on Linux: which kind of line a choice names, and the
// one line of the run. Until a line is opened (and when it cannot be) an
// absent line is installed beneath the line operations: no carrier, so the
// door runs in local mode.
//
//   a device path      a tty or pty (TtyLine)
//   a descriptor       a stream socket (SocketLine) or a tty (TtyLine)
//
// Who called: a socket's peer, or the caller a balancer's PROXY protocol
// header names (proxy_in.h: read as the socket is opened, before anything
// else happens on it); on a tty handed over that is sshd's pty for the
// session, the client SSH_CONNECTION names ("ssh" in the line's kind).
#pragma once

#include <cstdint>
#include <memory>

#include "line/line_choice.h"
#include "line/serial_driver.h"
#include "linux/fd_line.h"

namespace line {

// The line a choice names, opened for the port; nullptr with the reason
// in failure when it cannot be.
std::unique_ptr<FdLine> OpenFdLine(std::uint8_t port, const LineChoice& choice,
                                   std::string& failure,
                                   std::int64_t stallLimitUs = FdLine::StallLimitUs);

class LinuxLine {
 public:
  LinuxLine();  // installs the absent line
  ~LinuxLine();
  LinuxLine(const LinuxLine&) = delete;
  LinuxLine& operator=(const LinuxLine&) = delete;

  // Opens the chosen line and installs it; on failure the absent line stays.
  OpenedLine Open(std::uint8_t port, const LineChoice& choice);
  // The open line's descriptor, else -1.
  int Fd() const;
  bool CarrierPollable(std::uint8_t port) const;
  // FdLine::InputHeldUntilUs of the open line; 0 for none.
  std::uint64_t InputHeldUntilUs() const;
  // Puts the line back as found (FdLine::Restore); the absent line again.
  void Restore();
  // Restore, for the program a caller is handed on to: a tty the door
  // opened itself is left open (blocking, its settings as found) and its
  // descriptor returned; -1 for every other line, which stays where it was
  // given.
  int Release();

 private:
  AbsentLine absent_;
  std::unique_ptr<FdLine> line_;
};

}  // namespace line
