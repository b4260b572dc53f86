// The door's command line: `wardex [OPTION]... [PORT]`, read with
// getopt_long. An argument that begins with "--" is an option ("--" alone
// ends them); every other argument is a word of the plain command line,
// which keeps its own rules (ReadCommandLine): so "-1" is a port number
// that is out of range, not an option.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "door/door32.h"

namespace door {

struct DoorOptions {
  std::vector<std::string> operands;    // every other argument, in order
  std::optional<std::string> device;    // --device=PATH: the line for PORT
  bool stdio = false;                   // --stdio: the caller on stdin/stdout
  std::optional<int> fd;                // --fd=N: the caller on descriptor N
  std::optional<std::string> dropFile;  // --dropfile=PATH: a DOOR32.SYS
  std::optional<std::string> console;   // --console=TTY: the operator's terminal
  bool telnet = false;                  // --telnet: the line speaks telnet
  bool help = false;
  bool version = false;

  // The password kept as a hash.
  std::optional<std::string> passwordHash;  // --password-hash=FILE: tries against its hash
  bool hashPassword = false;                // --hash-password: print a hash line and exit
  std::string error;  // what is wrong with the options, in one line; empty when nothing
};

DoorOptions ParseOptions(const std::vector<std::string>& args);

// With --stdio, --fd or --dropfile the port may be left out.
bool PortOptional(const DoorOptions& options);

// The caller's line is one of the descriptors 0-2 (--stdio, --fd=0, a drop
// file's handle 0): the operator's view must then keep off stdin and stdout.
// drop is the drop file --dropfile names, as read; nullptr when it could not
// be read (the line is then no descriptor at all).
bool LineOnStdio(const DoorOptions& options, const DropFile* drop = nullptr);

std::string UsageText();
std::string VersionText();

}  // namespace door
