// The one reader of the door's files, WARDEX.CFG and the ANSI screens: a
// file read forward a block at a time through a fixed buffer, so memory
// stays the same whatever its size.
//
// Only a regular file is read. The name is looked at before anything is
// opened, so a FIFO, a device or a socket is never opened (an open could
// block, or touch a line's modem signals); the file is then opened without
// blocking and looked at again. Anything else reads as a file that cannot
// be opened.
//
// A failed open or read sticks: no further byte comes, Failed() stays true
// and Fault() says what went wrong. A reader may be bounded where the format
// is: a file that goes on past the bound fails there, as a failed read does.
//
// Between blocks a break from the operating system ends the program
// (run::CheckBreak), so a file of any size is stopped at once. The buffer
// is wiped when the reader is done with it: it may have held the password.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "text/file_system.h"

namespace text {

// What the name stands for, following links; Missing with errno set when
// it cannot be looked at.
FileKind KindOfFile(std::string_view name);
// "a FIFO", "a character device", ... for messages.
std::string_view FileKindName(FileKind kind);

enum class FileFault {
  None,
  CannotOpen,  // errno in FaultErrno()
  NotRegular,  // the kind in NotRegularKind()
  ReadFailed,  // errno in FaultErrno()
  PastBound,   // more bytes than the bound
  Content,     // the caller found the content bad (Fail)
};

class FileReader {
 public:
  static constexpr std::size_t BlockBytes = 65536;
  static constexpr std::uint64_t Unbounded = 0;

  explicit FileReader(std::string_view name, std::uint64_t maxBytes = Unbounded);
  ~FileReader();
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  // The next byte without taking it; false at the end of the file or after
  // a failure.
  bool Peek(std::uint8_t& byte) {
    if (next_ == filled_ && !Fill()) return false;
    byte = buffer_[next_];
    return true;
  }
  void Skip() { ++next_; }
  // The bytes read ahead and not yet taken, a block read first when there
  // are none; empty at the end of the file or after a failure. Skip(n)
  // takes the first n of them.
  std::string_view Ahead() {
    if (next_ == filled_ && !Fill()) return {};
    return {reinterpret_cast<const char*>(buffer_.get()) + next_, filled_ - next_};
  }
  void Skip(std::size_t count) { next_ += count; }

  // The caller's own finding that the content is bad: it sticks like a
  // failed read.
  void Fail();
  bool Failed() const { return fault_ != FileFault::None; }
  FileFault Fault() const { return fault_; }
  int FaultErrno() const { return faultErrno_; }
  FileKind NotRegularKind() const { return kind_; }
  // Bytes taken from the file so far.
  std::uint64_t Offset() const { return taken_ - (filled_ - next_); }
  // The opened file's mode bits, owner and group, as the open found them;
  // 0 when none was opened.
  std::uint32_t Mode() const { return mode_; }
  std::uint32_t Owner() const { return owner_; }
  std::uint32_t Group() const { return group_; }

 private:
  bool Fill();
  void Open(const std::string& path);
  void Stop(FileFault fault, int error);
  void Close();

  int fd_ = -1;
  std::uint64_t bound_;
  std::uint64_t taken_ = 0;  // bytes read from the file into the buffer
  FileFault fault_ = FileFault::None;
  int faultErrno_ = 0;
  FileKind kind_ = FileKind::Regular;
  std::uint32_t mode_ = 0;
  std::uint32_t owner_ = 0;
  std::uint32_t group_ = 0;
  // Allocated once, left as it is until read into: a small file touches no
  // more of it than it fills, and it keeps the stack of the display's
  // callees where it was (the memory of many doors at once).
  std::unique_ptr<std::uint8_t[]> buffer_{new std::uint8_t[BlockBytes]};
  std::size_t next_ = 0;
  std::size_t filled_ = 0;
  std::size_t used_ = 0;  // the most of the buffer any read has filled: what the wipe covers
};

// The read call beneath every reader: the file system's, unless a test has
// put its own in place (to make a read fail part-way through a file, say);
// it is given the handle, and fails with -1 and errno set.
using ReadCall = long (*)(int handle, void* buffer, std::size_t count);
void InstallReadCall(ReadCall call);  // nullptr puts the file system's back

void ResetFileState();

}  // namespace text
