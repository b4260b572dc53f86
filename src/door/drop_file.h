// A DOOR32.SYS drop file, as a BBS writes it for the door: one value to a
// line, CR LF or LF line ends. The door reads four of them:
//
//   line 1   comm type: 0 local, 1 serial, 2 telnet (a socket)
//   line 2   the line's descriptor, inherited from the BBS (types 1 and 2)
//   line 9   the caller's minutes left
//   line 11  the BBS node
//
// The file has at least 11 lines; each of the four is a decimal number
// (blanks around it allowed), the comm type 0-2, the others not negative.
// Only a regular file is read, without blocking, at most MaxBytes of it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace door {

struct DropFile {
  enum CommType { Local = 0, Serial = 1, Telnet = 2 };
  int commType = Local;
  int handle = -1;
  int minutesLeft = 0;
  int node = 0;
};

inline constexpr std::size_t DropFileMaxBytes = 64 * 1024;

// The values, or nullopt with a message for the error screen in error.
std::optional<DropFile> ReadDropFile(const std::string& path, std::string& error);

}  // namespace door
