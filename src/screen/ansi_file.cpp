// An ANSI screen shown on both sides: each byte goes to the caller as it is
// (unless LocalMode; no carrier test here) and then to the local emulator.
//
// The end rule: a byte is read before any end test, and the display stops
// when the file has no further byte or its next byte is 0x1A, which is left
// unread. So the first byte always goes out, 0x1A included; the first 0x1A
// after it and all behind it (a SAUCE record, say) are never read; and an
// empty file, or one that cannot be opened or read, passes one 0x1A. A read
// failure part-way through ends the display as the file's end would.
//
// The file is read in blocks into a fixed buffer, so memory stays the same
// whatever its size.
#include "screen/ansi_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>

#include "line/fossil.h"
#include "screen/ansi.h"
#include "timing/waits.h"

namespace screen {

namespace {

constexpr std::uint8_t EndOfText = 0x1A;
constexpr std::size_t BlockBytes = 4096;

// A file read forward a block at a time. A failed open or read makes it
// end there: no further byte.
class BlockReader {
 public:
  explicit BlockReader(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~BlockReader() {
    if (fd_ >= 0) close(fd_);
  }
  BlockReader(const BlockReader&) = delete;
  BlockReader& operator=(const BlockReader&) = delete;

  // The next byte without taking it; false at the end of the file or after
  // a failure.
  bool Peek(std::uint8_t& byte) {
    if (next_ == filled_ && !Fill()) return false;
    byte = buffer_[next_];
    return true;
  }
  void Skip() { ++next_; }

 private:
  bool Fill() {
    if (fd_ < 0) return false;
    const ssize_t n = timing::RetryEintr([this] { return read(fd_, buffer_, BlockBytes); });
    if (n <= 0) {  // the end, or a failure that ends the file here
      close(fd_);
      fd_ = -1;
      return false;
    }
    next_ = 0;
    filled_ = static_cast<std::size_t>(n);
    return true;
  }

  int fd_;
  std::uint8_t buffer_[BlockBytes];
  std::size_t next_ = 0;
  std::size_t filled_ = 0;
};

void ShowByte(std::uint8_t port, std::uint8_t byte) {
  if (!line::LocalMode) line::WriteChar(port, byte);
  AnsiFeed(byte);
}

}  // namespace

void ShowAnsiFile(std::uint8_t port, std::string_view path) {
  BlockReader file{std::string(path)};
  std::uint8_t byte = EndOfText;  // what reading past the end gives
  if (file.Peek(byte)) file.Skip();
  for (;;) {
    ShowByte(port, byte);
    if (!file.Peek(byte) || byte == EndOfText) break;
    file.Skip();
  }
}

}  // namespace screen
