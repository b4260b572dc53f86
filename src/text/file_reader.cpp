#include "text/file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "run/exit.h"
#include "text/wipe.h"

namespace text {

namespace {

ReadCall readCall = nullptr;

FileKind KindOfMode(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::Regular;
  if (S_ISDIR(mode)) return FileKind::Directory;
  if (S_ISFIFO(mode)) return FileKind::Fifo;
  if (S_ISCHR(mode)) return FileKind::CharDevice;
  if (S_ISBLK(mode)) return FileKind::BlockDevice;
  if (S_ISSOCK(mode)) return FileKind::Socket;
  return FileKind::Other;
}

ssize_t ReadBlock(int fd, void* buffer, std::size_t count) {
  return readCall != nullptr ? readCall(fd, buffer, count) : read(fd, buffer, count);
}

}  // namespace

FileKind KindOfFile(std::string_view name) {
  // A name with a NUL byte in it names no file; as a C string it would
  // name a different, shorter one.
  if (name.empty() || name.find('\0') != std::string_view::npos) {
    errno = ENOENT;
    return FileKind::Missing;
  }
  struct stat info {};
  if (stat(std::string(name).c_str(), &info) != 0) return FileKind::Missing;
  return KindOfMode(info.st_mode);
}

std::string_view FileKindName(FileKind kind) {
  switch (kind) {
    case FileKind::Missing: return "missing";
    case FileKind::Regular: return "a regular file";
    case FileKind::Directory: return "a directory";
    case FileKind::Fifo: return "a FIFO";
    case FileKind::CharDevice: return "a character device";
    case FileKind::BlockDevice: return "a block device";
    case FileKind::Socket: return "a socket";
    case FileKind::Other: return "not a regular file";
  }
  return "not a regular file";
}

FileReader::FileReader(std::string_view name, std::uint64_t maxBytes) : bound_(maxBytes) {
  const FileKind kind = KindOfFile(name);
  if (kind == FileKind::Missing) {
    Stop(FileFault::CannotOpen, errno);
  } else if (kind != FileKind::Regular) {
    kind_ = kind;
    Stop(FileFault::NotRegular, 0);
  } else {
    Open(std::string(name));
  }
}

FileReader::~FileReader() {
  Close();
}

void FileReader::Open(const std::string& path) {
  for (;;) {
    fd_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd_ >= 0 || errno != EINTR) break;
    run::CheckBreak();
  }
  if (fd_ < 0) return Stop(FileFault::CannotOpen, errno);
  // The name may have been changed between the look and the open.
  struct stat info {};
  if (fstat(fd_, &info) != 0) return Stop(FileFault::CannotOpen, errno);
  if (!S_ISREG(info.st_mode)) {
    kind_ = KindOfMode(info.st_mode);
    return Stop(FileFault::NotRegular, 0);
  }
  mode_ = static_cast<std::uint32_t>(info.st_mode & 07777);
  owner_ = static_cast<std::uint32_t>(info.st_uid);
}

bool FileReader::Fill() {
  if (fd_ < 0) return false;
  // One byte past the bound is asked for, to see whether the file goes on.
  std::size_t want = BlockBytes;
  if (bound_ != Unbounded && bound_ - taken_ + 1 < want) want = bound_ - taken_ + 1;
  ssize_t n;
  for (;;) {
    n = ReadBlock(fd_, buffer_.get(), want);
    run::CheckBreak();
    if (!(n < 0 && errno == EINTR)) break;
  }
  if (n < 0) {
    // EAGAIN included: a regular file never holds a reader back, so this
    // one is given up on rather than tried again.
    Stop(FileFault::ReadFailed, errno);
    return false;
  }
  if (n == 0) {  // the end of the file
    Close();
    return false;
  }
  taken_ += static_cast<std::uint64_t>(n);
  if (bound_ != Unbounded && taken_ > bound_) {
    Stop(FileFault::PastBound, 0);
    return false;
  }
  next_ = 0;
  filled_ = static_cast<std::size_t>(n);
  used_ = std::max(used_, filled_);
  return true;
}

void FileReader::Fail() {
  Stop(FileFault::Content, 0);
}

void FileReader::Stop(FileFault fault, int error) {
  if (fault_ == FileFault::None) {
    fault_ = fault;
    faultErrno_ = error;
  }
  Close();
}

void FileReader::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  WipeBytes(buffer_.get(), used_);
  next_ = filled_ = used_ = 0;
}

void InstallReadCall(ReadCall call) {
  readCall = call;
}

void ResetFileState() {
  readCall = nullptr;
}

}  // namespace text
