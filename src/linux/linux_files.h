// The door's files on Linux: the file system beneath text::FileReader.
// Names are looked at with stat(2) and opened O_NONBLOCK | O_NOCTTY, then
// looked at again by the descriptor, so that nothing but a regular file is
// ever read and no open waits on a FIFO's writer or a line's carrier.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "text/file_system.h"

namespace text {

class LinuxFileSystem : public FileSystem {
 public:
  FileKind KindOf(const std::string& name, int& error) override;
  OpenedFile OpenRegular(const std::string& name) override;
  long Read(int handle, void* buffer, std::size_t count, int& error) override;
  void Close(int handle) override;
  bool MayExecute(const std::string& path, int& error) override;
  std::uint32_t ProcessUser() override;
  bool IsDoorGroup(std::uint32_t group) override;
};

// The one the program and the tests put in place.
LinuxFileSystem& TheLinuxFileSystem();

}  // namespace text
