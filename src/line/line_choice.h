// Which line carries the call, as the command line names it, and the
// platform's way of opening it. The door chooses; the platform (main on
// Linux) installs an opener that puts a driver for that line beneath the
// nine line operations. With no opener installed (the simulated PC) the
// driver in place serves whatever is chosen.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "line/address_text.h"
#include "line/caller_address.h"

namespace line {

struct LineChoice {
  enum class Source {
    Device,      // a path to open: /dev/ttyS1, /dev/ttyUSB0, a pty
    Descriptor,  // an open descriptor the door was given: stdin, --fd, a drop file's
  };
  Source source = Source::Device;
  std::string path;        // Device
  int fd = -1;             // Descriptor
  bool telnet = false;     // the line speaks telnet: IAC filtered and escaped
  bool negotiate = false;  // and the door opens the negotiation (WILL ECHO, WILL SGA)
  // A modem may be on the line (a COM port, a --device tty, a drop file's
  // serial line): it is hung up with a DTR pulse and AT commands. A tty the
  // door was handed on stdio or by descriptor (sshd's or a telnet daemon's
  // pty, a socat pty) has none: the call ends without them.
  bool modem = false;
  // The balancers a socket line's calls may come through (--proxy-from):
  // from them a connection begins with a PROXY protocol header that names
  // the caller; from anyone else a header is refused.
  std::vector<PeerNetwork> proxyFrom;
};

struct OpenedLine {
  bool open = false;
  std::string kind;  // what the line turned out to be: "tty /dev/pts/4", "tcp socket"
  // The caller's address: a socket's peer ("192.0.2.7:40112"), the caller a
  // balancer names, sshd's client; else empty. Set when refused too.
  std::string peer;
  std::string failure;  // why it could not be opened (strerror), when not open
  // Not open because what was handed over is no caller's line at all (a
  // listening or datagram socket, a pipe, a file): the door must not run.
  bool refused = false;
  // Not open because the connection is a balancer's health check (a LOCAL
  // PROXY protocol header), no call: the door ends without a word.
  bool healthCheck = false;
  // Not open because the caller's connection had ended already (reset
  // before the door took it): a carrier lost, not a fault of the set-up.
  bool gone = false;
  CallerAddress address;  // a TCP socket's two ends; else unknown
};

using LineOpener = std::function<OpenedLine(std::uint8_t port, const LineChoice& choice)>;

void InstallLineOpener(LineOpener opener);
// Opens the chosen line for the port; without an opener it reports the
// driver in place as open.
OpenedLine OpenLine(std::uint8_t port, const LineChoice& choice);

}  // namespace line
