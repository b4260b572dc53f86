#include "linux/linux_files.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace text {

namespace {

FileKind KindOfMode(mode_t mode) {
  if (S_ISREG(mode)) return FileKind::Regular;
  if (S_ISDIR(mode)) return FileKind::Directory;
  if (S_ISFIFO(mode)) return FileKind::Fifo;
  if (S_ISCHR(mode)) return FileKind::CharDevice;
  if (S_ISBLK(mode)) return FileKind::BlockDevice;
  if (S_ISSOCK(mode)) return FileKind::Socket;
  return FileKind::Other;
}

}  // namespace

FileKind LinuxFileSystem::KindOf(const std::string& name, int& error) {
  struct stat info {};
  if (stat(name.c_str(), &info) == 0) return KindOfMode(info.st_mode);
  error = errno;
  return FileKind::Missing;
}

OpenedFile LinuxFileSystem::OpenRegular(const std::string& name) {
  OpenedFile opened;
  const int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    opened.error = errno;
    return opened;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    opened.error = errno;
    close(fd);
    return opened;
  }
  opened.kind = KindOfMode(info.st_mode);
  if (opened.kind != FileKind::Regular) {
    close(fd);
    return opened;
  }
  opened.handle = fd;
  opened.mode = static_cast<std::uint32_t>(info.st_mode & 07777);
  opened.owner = static_cast<std::uint32_t>(info.st_uid);
  opened.group = static_cast<std::uint32_t>(info.st_gid);
  return opened;
}

long LinuxFileSystem::Read(int handle, void* buffer, std::size_t count, int& error) {
  const ssize_t n = read(handle, buffer, count);
  if (n < 0) error = errno;
  return n;
}

void LinuxFileSystem::Close(int handle) {
  close(handle);
}

bool LinuxFileSystem::MayExecute(const std::string& path, int& error) {
  if (access(path.c_str(), X_OK) == 0) return true;
  error = errno;
  return false;
}

std::uint32_t LinuxFileSystem::ProcessUser() {
  return static_cast<std::uint32_t>(geteuid());
}

bool LinuxFileSystem::IsDoorGroup(std::uint32_t group) {
  const auto gid = static_cast<gid_t>(group);
  if (gid == getegid()) return true;
  const int count = getgroups(0, nullptr);
  if (count > 0) {
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    const int got = getgroups(count, groups.data());
    for (int i = 0; i < got; ++i)
      if (groups[static_cast<std::size_t>(i)] == gid) return true;
  }
  struct group entry {};
  struct group* found = nullptr;
  std::vector<char> buffer(4096);
  while (getgrnam_r("wardex", &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
         buffer.size() < (1u << 20))
    buffer.resize(buffer.size() * 2);
  return found != nullptr && found->gr_gid == gid;
}

LinuxFileSystem& TheLinuxFileSystem() {
  static LinuxFileSystem files;
  return files;
}

}  // namespace text
