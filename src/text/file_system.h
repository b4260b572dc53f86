// The operating system's files beneath the door's one file reader (and the
// few looks the set-up takes at files): a small seam of the same kind as
// the line's driver, the Linux one the product's (src/linux), put in place
// by the program before any file is read. With none in place every name is
// missing and nothing can be opened.
//
// Errors are errno values (<cerrno>), for the messages std::strerror gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace text {

enum class FileKind { Missing, Regular, Directory, Fifo, CharDevice, BlockDevice, Socket, Other };

// What an open found: a handle to read when it opened a regular file; else
// -1 with the error, or -1 with no error and the kind of what the name
// turned out to be.
struct OpenedFile {
  int handle = -1;
  int error = 0;
  FileKind kind = FileKind::Missing;
  std::uint32_t mode = 0;   // the permission bits (07777)
  std::uint32_t owner = 0;  // the owner's user id
  std::uint32_t group = 0;  // the file's group id
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // What the name stands for, following links; Missing with the error when
  // it cannot be looked at. Opens nothing.
  virtual FileKind KindOf(const std::string& name, int& error) = 0;
  // Opens the name for reading when it is a regular file, without blocking
  // (a FIFO swapped in after a look is never waited on) and without taking
  // a terminal as the program's own. A regular file only: anything else is
  // closed again and reported by its kind. EINTR: a signal came first.
  virtual OpenedFile OpenRegular(const std::string& name) = 0;
  // Up to count bytes: how many came, 0 at the end, -1 with the error
  // (EINTR when a signal came first).
  virtual long Read(int handle, void* buffer, std::size_t count, int& error) = 0;
  virtual void Close(int handle) = 0;
  // Whether this process may run the file at path (execute permission for
  // its user); false with the error.
  virtual bool MayExecute(const std::string& path, int& error) = 0;
  // The user this process runs as, for files it must own.
  virtual std::uint32_t ProcessUser() = 0;
  // Whether group is the door's own: one this process runs in (its
  // effective or a supplementary group) or the system group "wardex" the
  // package runs its doors in, which a sysop checking the set-up as root
  // is not in. A file of the door's group may be readable by that group.
  virtual bool IsDoorGroup(std::uint32_t group) = 0;
};

void InstallFileSystem(FileSystem* files);  // nullptr: none
FileSystem& TheFileSystem();

}  // namespace text
