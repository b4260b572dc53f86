// A drop file, as a BBS writes it for the door: one value to a line, CR LF
// or LF line ends. The format is told by the file's name, in any letter
// case, and the door reads these lines of it:
//
//   DOOR32.SYS    1 comm type (0 local, 1 serial, 2 telnet), 2 the line's
//                 descriptor, 6 the user's real name, 7 the handle,
//                 9 the minutes left, 11 the node
//   DOOR.SYS      1 "COMn:" (COM0: local), 4 the node, 10 the user's name,
//                 19 the minutes left this call, 36 the handle (the 52-line
//                 form only)
//   DORINFOn.DEF  4 "COMn" (COM0 local), 7 and 8 the user's first and last
//                 name, 12 the minutes left; the node is n: 1-9, 0 for 10,
//                 a letter in either case for 11 on (a 11 ... z 36)
//
// The line the file names (DOOR32.SYS lines 1 and 2, the COM port of the
// other two) is read only when the command line names none. A COM port is
// COM1-COM4, /dev/ttyS0-3, as the plain PORT; another one's device is
// named with --device.
//
// DOOR.SYS line 14 is the user's password on the BBS: its bytes are passed
// over as the file is read and kept nowhere, and no message quotes it.
//
// DOOR32.SYS line 2 -1 is a host's "no descriptor": read, it is a fault that
// asks for the line on the command line.
//
// Numbers are decimal, blanks around them allowed, not negative. Only a
// regular file is read, without blocking, at most DropFileMaxBytes of it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace door {

struct DropFile {
  enum class Format { Door32, DoorSys, DorInfo };
  enum CommType { Local = 0, Serial = 1, Telnet = 2 };
  Format format = Format::Door32;
  // The line, when the file gives it: a DOOR32.SYS comm type and handle, or
  // a COM port (1-4; 0 for none) with commType Serial, or Local.
  int commType = Local;
  int handle = -1;
  int comPort = 0;
  int minutesLeft = 0;
  int node = 0;
  // The handle where the file has one, else the name: CP437, blanks around
  // it taken off, at most DropFileUserMax characters; empty when blank.
  std::string user;
};

inline constexpr std::size_t DropFileMaxBytes = 64 * 1024;
inline constexpr std::size_t DropFileUserMax = 40;

// "DOOR32.SYS", "DOOR.SYS", "DORINFO1.DEF" (DORINFO0.DEF, DORINFOA.DEF
// past node 9) for messages.
std::string DropFileFormatName(const DropFile& drop);

// The values, or nullopt with a message for the error screen in error.
// lineFromFile: the command line names no line, so the file's is read.
std::optional<DropFile> ReadDropFile(const std::string& path, std::string& error,
                                     bool lineFromFile = true);

}  // namespace door
