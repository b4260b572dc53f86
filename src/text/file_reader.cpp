#include "text/file_reader.h"

#include <algorithm>
#include <cerrno>

#include "run/exit.h"
#include "text/wipe.h"

namespace text {

namespace {

ReadCall readCall = nullptr;

// With no file system in place, nothing is there.
class NoFileSystem : public FileSystem {
 public:
  FileKind KindOf(const std::string&, int& error) override {
    error = ENOSYS;
    return FileKind::Missing;
  }
  OpenedFile OpenRegular(const std::string&) override { return {.error = ENOSYS}; }
  long Read(int, void*, std::size_t, int& error) override {
    error = ENOSYS;
    return -1;
  }
  void Close(int) override {}
  bool MayExecute(const std::string&, int& error) override {
    error = ENOSYS;
    return false;
  }
  std::uint32_t ProcessUser() override { return ~std::uint32_t{0}; }
  bool IsDoorGroup(std::uint32_t) override { return false; }
} none;

FileSystem* installed = &none;

long ReadBlock(int handle, void* buffer, std::size_t count, int& error) {
  if (readCall == nullptr) return installed->Read(handle, buffer, count, error);
  const long n = readCall(handle, buffer, count);
  error = n < 0 ? errno : 0;
  return n;
}

}  // namespace

void InstallFileSystem(FileSystem* files) {
  installed = files != nullptr ? files : &none;
}

FileSystem& TheFileSystem() {
  return *installed;
}

FileKind KindOfFile(std::string_view name) {
  // A name with a NUL byte in it names no file; as a C string it would
  // name a different, shorter one.
  if (name.empty() || name.find('\0') != std::string_view::npos) {
    errno = ENOENT;
    return FileKind::Missing;
  }
  int error = 0;
  const FileKind kind = installed->KindOf(std::string(name), error);
  if (kind == FileKind::Missing) errno = error;
  return kind;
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
  OpenedFile opened;
  for (;;) {
    opened = installed->OpenRegular(path);
    if (opened.handle >= 0 || opened.error != EINTR) break;
    run::CheckBreak();
  }
  // The name may have been changed between the look and the open.
  if (opened.handle < 0 && opened.error == 0) {
    kind_ = opened.kind;
    return Stop(FileFault::NotRegular, 0);
  }
  if (opened.handle < 0) return Stop(FileFault::CannotOpen, opened.error);
  fd_ = opened.handle;
  mode_ = opened.mode;
  owner_ = opened.owner;
  group_ = opened.group;
}

bool FileReader::Fill() {
  if (fd_ < 0) return false;
  // One byte past the bound is asked for, to see whether the file goes on.
  std::size_t want = BlockBytes;
  if (bound_ != Unbounded && bound_ - taken_ + 1 < want) want = bound_ - taken_ + 1;
  long n;
  int error = 0;
  for (;;) {
    n = ReadBlock(fd_, buffer_.get(), want, error);
    run::CheckBreak();
    if (!(n < 0 && error == EINTR)) break;
  }
  if (n < 0) {
    // EAGAIN included: a regular file never holds a reader back, so this
    // one is given up on rather than tried again.
    Stop(FileFault::ReadFailed, error);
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
  if (fd_ >= 0) installed->Close(fd_);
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
