// The door's command line: `wardex [OPTION]... [PORT] [-- COMMAND [ARG]...]`,
// read by one table of options, which --help is printed from. An argument
// that begins with "--" is an option, its name whole or the unambiguous
// start of one, as getopt_long takes them; "--" alone ends them, and what
// follows it is the command a caller let in is handed on to. Of the
// single-dash arguments only -h, -V and -C DIR are options (--help,
// --version, --directory=DIR); every other argument is a word of the plain
// command line, which keeps its own rules (ReadCommandLine): so "-1" is a
// port number that is out of range, not an option.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "door/drop_file.h"
#include "line/address_text.h"
#include "line/caller_address.h"

namespace door {

// What the caller's terminal takes: --charset=cp437 (the default), utf8, or
// auto (the terminal is asked at the start).
enum class CharsetChoice { Cp437, Utf8, Auto };

// --forward=HOST:PORT: a host name or an address (IPv6 in brackets) and a
// TCP port.
struct ForwardTarget {
  std::string host;
  std::uint16_t port = 0;
  std::string Text() const;  // "127.0.0.1:2300", "[::1]:2300"
};

struct DoorOptions {
  std::vector<std::string> operands;    // every other argument, in order
  std::optional<std::string> device;    // --device=PATH: the line for PORT
  bool stdio = false;                   // --stdio: the caller on stdin/stdout
  std::optional<int> fd;                // --fd=N: the caller on descriptor N
  std::optional<std::string> dropFile;  // --dropfile=PATH: DOOR32.SYS, DOOR.SYS, DORINFOn.DEF
  std::optional<std::string> console;   // --console=TTY: the operator's terminal
  bool telnet = false;                  // --telnet: the line speaks telnet
  CharsetChoice charset = CharsetChoice::Cp437;  // --charset=SET
  // --proxy-from=NETWORKS: the balancers whose connections begin with a
  // PROXY protocol header naming the caller; each time given adds to them.
  std::vector<line::PeerNetwork> proxyFrom;
  // --nodes=N: a door started for each connection takes the lowest free
  // node from 1 to N (a lock in $RUNTIME_DIRECTORY); 0 when not given.
  int nodes = 0;
  bool help = false;
  bool version = false;
  // Set-up: where the door's files are, a look at them without a call, and
  // the program a caller let in is handed on to.
  std::optional<std::string> directory;  // -C DIR, --directory=DIR: entered before any file is read
  bool check = false;                    // --check: WARDEX.CFG and its screens looked at, no call
  std::vector<std::string> command;  // after "--": run in the door's place after a right password
  // Or the door itself puts a caller let in through to a BBS on a TCP port,
  // the caller's address first in a PROXY protocol header when asked.
  std::optional<ForwardTarget> forward;         // --forward=HOST:PORT
  std::optional<line::ProxyVersion> sendProxy;  // --send-proxy=v1|v2

  // The password kept as a hash.
  std::optional<std::string> passwordHash;  // --password-hash=FILE: tries against its hash
  bool hashPassword = false;                // --hash-password: print a hash line and exit
  std::string error;  // what is wrong with the options, in one line; empty when nothing
};

DoorOptions ParseOptions(const std::vector<std::string>& args);

// With --stdio, --fd or --dropfile (and for --check) the port may be left
// out.
bool PortOptional(const DoorOptions& options);
// One of --device, --stdio and --fd names the line; a drop file then gives
// the minutes, the node and the user alone.
bool LineOptionGiven(const DoorOptions& options);

// The caller's line is one of the descriptors 0-2 (--stdio, --fd=0, a
// DOOR32.SYS handle 0): the operator's view must then keep off stdin and
// stdout. drop is the drop file --dropfile names, as read; nullptr when it
// could not be read (the line is then no descriptor at all).
bool LineOnStdio(const DoorOptions& options, const DropFile* drop = nullptr);

// --help's text, from the option table; the line that follows a wrong
// option on stderr, as GNU programs give it.
std::string UsageText();
std::string UsageHint();
std::string VersionText();

// Every option's names as the command line takes them ("--device", "-C"),
// in the table's order: what the manual page and the docs must name.
std::vector<std::string> OptionNames();

}  // namespace door
