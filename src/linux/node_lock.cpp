#include "linux/node_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "linux/waits.h"

namespace door {

namespace {

// Tries a removed file's lock again this many times before giving up.
constexpr int Attempts = 3;

bool SameFile(int fd, const std::string& path) {
  struct stat open {
  }, named{};
  return fstat(fd, &open) == 0 && stat(path.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
         open.st_ino == named.st_ino;
}

}  // namespace

NodeLocks::NodeLocks(std::string directory) : directory_(std::move(directory)) {}

NodeLocks::~NodeLocks() {
  for (const int fd : held_) close(fd);
}

std::string NodeLocks::RuntimeDirectory() {
  const char* value = std::getenv("RUNTIME_DIRECTORY");
  if (value == nullptr) return "";
  const std::string all = value;
  return all.substr(0, all.find(':'));
}

NodeLocks::Outcome NodeLocks::Take(int node, std::string& fault) {
  if (directory_.empty()) {
    fault = "no runtime directory ($RUNTIME_DIRECTORY is not set: RuntimeDirectory= in the unit)";
    return Outcome::Fault;
  }
  const std::string path = directory_ + "/node-" + std::to_string(node) + ".lock";
  for (int attempt = 0; attempt < Attempts; ++attempt) {
    // No O_CLOEXEC: a command the caller is handed on to keeps the node.
    const int fd = timing::RetryEintr(
        [&] { return open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY, 0600); });
    if (fd < 0) {
      fault = path + ": " + std::strerror(errno);
      return Outcome::Fault;
    }
    if (timing::RetryEintr([&] { return flock(fd, LOCK_EX | LOCK_NB); }) != 0) {
      const int error = errno;
      close(fd);
      if (error == EWOULDBLOCK) return Outcome::Busy;
      fault = path + ": " + std::strerror(error);
      return Outcome::Fault;
    }
    if (SameFile(fd, path)) {
      held_.push_back(fd);
      return Outcome::Taken;
    }
    close(fd);
  }
  fault = path + ": removed each time it was locked";
  return Outcome::Fault;
}

}  // namespace door
